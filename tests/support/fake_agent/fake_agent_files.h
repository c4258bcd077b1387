#pragma once
// Test helpers around the scripted fake agent: reading what it recorded and
// bounded polling for processes (and threads) to come, wait and go.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder/temp_folder.h"

namespace tidewell::testing {

inline std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls `done` until it holds or `limit` has passed; true when it held.
// Only for waiting on other processes: never a measure of speed.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True once thread `tid` of this process sleeps: a thread that has started
// a wait on a pipe or a condition variable is then inside that wait.
inline bool thread_asleep(pid_t tid) {
  auto stat = read_text_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  if (!stat) return false;
  auto close_paren = stat->rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < stat->size() &&
         (*stat)[close_paren + 2] == 'S';
}

template <class T>
struct StoppedWait {
  bool asleep;   // the stop came while the wait slept
  bool in_time;  // the wait ended after the stop, within the bound
  T result;      // what the wait answered
};

// Runs `wait` on a thread of its own and requests `stop` once that thread
// sleeps inside it. When the wait has not ended within a bound generous for
// a slow machine, `unblock` ends it another way (and `in_time` is false).
template <class Wait, class Unblock>
auto stop_while_waiting(std::stop_source& stop, Wait wait, Unblock unblock) {
  std::atomic<pid_t> id = 0;
  auto waiting = std::async(std::launch::async, [&] {
    id = ::gettid();
    return wait();
  });
  bool asleep = eventually([&] { return id != 0 && thread_asleep(id); }, std::chrono::seconds(60));
  stop.request_stop();
  bool in_time = waiting.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!in_time) unblock();
  return StoppedWait<decltype(waiting.get())>{asleep, in_time, waiting.get()};
}

// No process with this id exists any more, not even as a zombie.
inline bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The number of children of this test process, zombies included.
inline int child_count() {
  int count = 0;
  std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_text_file(entry.path() / "stat");
    if (!stat) continue;
    auto close_paren = stat->rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat->substr(close_paren + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (parent == self) ++count;
  }
  return count;
}

// Waits for a pid file the fake agent writes; -1 when none came.
inline int wait_for_pid_file(const std::filesystem::path& path) {
  int pid = -1;
  eventually([&] {
    auto text = read_text_file(path);
    if (text && !text->empty()) pid = std::stoi(*text);
    return pid > 0;
  });
  return pid;
}

// What the fake agent recorded with its "record" command.
struct AgentRecord {
  int pid = -1;
  std::string cwd;
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<int> fds;
  std::string stdin_target;

  // The value of an environment variable, if it is set.
  std::optional<std::string> variable(const std::string& name) const {
    for (const auto& entry : env) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
};

inline std::string unescape_record_value(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Waits for the record file and reads it.
inline std::optional<AgentRecord> read_agent_record(const std::filesystem::path& path) {
  std::optional<std::string> text;
  if (!eventually([&] { return (text = read_text_file(path)).has_value(); })) return std::nullopt;
  AgentRecord record;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = unescape_record_value(line.substr(space + 1));
    if (key == "pid") record.pid = std::stoi(value);
    if (key == "cwd") record.cwd = value;
    if (key == "arg") record.args.push_back(value);
    if (key == "env") record.env.push_back(value);
    if (key == "fd") record.fds.push_back(std::stoi(value));
    if (key == "stdin") record.stdin_target = value;
  }
  return record;
}

}  // namespace tidewell::testing
