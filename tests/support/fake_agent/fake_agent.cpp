// The scripted fake agent: a stand-in for a coding agent's command-line tool
// that does exactly what a small script tells it, so tests can play any
// agent protocol and any misbehaviour over real pipes.
//
// The script is the file named by the environment variable
// TIDEWELL_FAKE_AGENT_SCRIPT, or else the file "fake-agent.script" in the
// working folder. Arguments are ignored (but recorded). One command per line;
// blank lines and lines starting with '#' are skipped. A command is a word,
// then one space and its argument (the rest of the line, taken as it is):
//
//   record PATH        write what the agent sees to PATH (format below)
//   expect TEXT        read one line from standard input (without its newline)
//                      and require it to equal TEXT; otherwise (or when the
//                      input has ended) say so on standard error and exit
//                      with 99
//   read-line          read one line from standard input and ignore it
//   read-to-end        read standard input until it is closed
//   send TEXT          write TEXT and a newline to standard output
//   send-raw BYTES     write BYTES to standard output, no newline added;
//                      escapes: \n \r \t \\ \xHH
//   fill-out COUNT     write COUNT bytes 'a' to standard output
//   flood TEXT         write TEXT and a newline to standard output again and
//                      again, as fast as the pipe takes them, until writing
//                      fails or the file "flood-end" exists in the working
//                      folder; after the 64th line it creates the file
//                      "flooding" there, so a test knows its reader is taking
//                      the flood in (a pipe and the receiver's stream hold far
//                      fewer lines of 100 KB)
//   err TEXT           write TEXT and a newline to standard error
//   err-raw BYTES      write BYTES (escapes as above) to standard error
//   fill-err COUNT     write COUNT bytes 'e' to standard error
//   sleep MS           sleep MS milliseconds
//   exit CODE          exit with CODE
//   kill SIGNAL        send signal number SIGNAL to itself
//   close-stdout       close standard output
//   close-stdin        close standard input
//   close-stderr       close standard error
//   spawn PIDFILE      start a background grandchild (standard streams on the
//                      null device) that writes its pid to PIDFILE and then
//                      sleeps forever; the script goes on once PIDFILE exists
//   spawn-setsid PIDFILE
//                      the same, but daemon style: the grandchild calls
//                      setsid and its parent exits at once, so it is orphaned
//                      in a session of its own
//   spawn-holding PIDFILE
//   spawn-setsid-holding PIDFILE
//                      the same as spawn and spawn-setsid, but the grandchild
//                      keeps the agent's standard output and error open
//   if-arg TEXT        run the next command only when one of the arguments
//                      after argv[0] equals TEXT
//   hang               wait forever, reading nothing
//
// At the end of the script the agent exits with 0. A failing command (an
// unknown word, an unreadable script) exits with 97 after a line on
// standard error.
//
// The record file, one entry per line, "\" and newlines in values escaped as
// "\\" and "\n":
//   pid N              the agent's process id
//   cwd PATH           its working folder
//   arg TEXT           each entry of argv, argv[0] first
//   env NAME=VALUE     each environment entry
//   fd N               each open descriptor
//   stdin TARGET       what descriptor 0 leads to ("/dev/null", "pipe:[...]")
// A PIDFILE and the record file are written under a temporary name and then
// renamed, so a reader never sees them half written.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

[[noreturn]] void give_up(const std::string& reason) {
  std::string line = "fake agent: " + reason + "\n";
  [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
  std::_Exit(97);
}

// False when writing failed.
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    if (c == 'n') {
      out += '\n';
    } else if (c == 'r') {
      out += '\r';
    } else if (c == 't') {
      out += '\t';
    } else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void write_file_atomically(const std::string& path, const std::string& content) {
  std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << content;
    if (!out) give_up("cannot write " + temporary);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) give_up("cannot rename " + temporary);
}

// Reads one line from standard input; false at its end.
bool read_line(std::string& line) {
  static std::string pending;
  static bool ended = false;
  for (;;) {
    auto newline = pending.find('\n');
    if (newline != std::string::npos) {
      line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return true;
    }
    if (ended) {
      if (pending.empty()) return false;
      line = pending;
      pending.clear();
      return true;
    }
    char buffer[65536];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }
}

void record(const std::string& path, char** argv) {
  std::vector<int> descriptors;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd != ::dirfd(dir)) descriptors.push_back(fd);
    }
    ::closedir(dir);
  }
  std::ostringstream out;
  out << "pid " << ::getpid() << "\n";
  char folder[4096];
  out << "cwd " << escape(::getcwd(folder, sizeof folder) ? folder : "") << "\n";
  for (char** arg = argv; *arg != nullptr; ++arg) out << "arg " << escape(*arg) << "\n";
  for (char** entry = environ; *entry != nullptr; ++entry) out << "env " << escape(*entry) << "\n";
  for (int fd : descriptors) out << "fd " << fd << "\n";
  char target[4096];
  ssize_t length = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
  out << "stdin " << escape(std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0)) << "\n";
  write_file_atomically(path, out.str());
}

void flood(const std::string& line) {
  for (long written = 0; ::access("flood-end", F_OK) != 0; ++written) {
    if (written == 64) write_file_atomically("flooding", "");
    if (!write_all(1, line)) return;
  }
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

enum class Detach { none, session, daemon };

void spawn(const std::string& pid_file, Detach detach, bool keep_streams = false) {
  const bool daemon_style = detach == Detach::daemon;
  pid_t child = ::fork();
  if (child < 0) give_up("cannot fork");
  if (child > 0) {
    if (daemon_style) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // Go on only once the grandchild is known, so a script that fails right
    // after starting it cannot end the tree before its pid was written.
    for (int waited = 0; ::access(pid_file.c_str(), F_OK) != 0; ++waited) {
      if (waited == 30000) give_up("the background process wrote no pid file");
      ::usleep(1000);
    }
    return;
  }
  int null_fd = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd < (keep_streams ? 1 : 3); ++fd) ::dup2(null_fd, fd);
  if (null_fd > 2) ::close(null_fd);
  if (detach != Detach::none) ::setsid();
  if (daemon_style) {
    pid_t grandchild = ::fork();
    if (grandchild != 0) std::_Exit(0);
  }
  write_file_atomically(pid_file, std::to_string(::getpid()) + "\n");
  sleep_forever();
}

}  // namespace

int main(int, char** argv) {
  const char* script_path = std::getenv("TIDEWELL_FAKE_AGENT_SCRIPT");
  std::vector<std::string> lines;
  {
    // Read whole, so the script's descriptor is closed before any command.
    std::ifstream script(script_path != nullptr ? script_path : "fake-agent.script");
    if (!script) give_up("cannot read the script");
    std::string line;
    while (std::getline(script, line)) lines.push_back(line);
  }
  bool skip_next = false;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (std::exchange(skip_next, false)) continue;
    auto space = line.find(' ');
    std::string command = line.substr(0, space);
    std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "record") {
      record(argument, argv);
    } else if (command == "expect") {
      std::string got;
      bool ended = !read_line(got);
      if (ended || got != argument) {
        std::string message = "fake agent: expected \"" + argument + "\", " +
                              (ended ? std::string("input ended") : "got \"" + got + "\"") + "\n";
        write_all(2, message);
        std::_Exit(99);
      }
    } else if (command == "read-line") {
      std::string ignored;
      read_line(ignored);
    } else if (command == "read-to-end") {
      std::string ignored;
      while (read_line(ignored)) {
      }
    } else if (command == "send") {
      write_all(1, argument + "\n");
    } else if (command == "send-raw") {
      write_all(1, unescape(argument));
    } else if (command == "fill-out") {
      write_all(1, std::string(std::stoul(argument), 'a'));
    } else if (command == "flood") {
      flood(argument + "\n");
    } else if (command == "err") {
      write_all(2, argument + "\n");
    } else if (command == "err-raw") {
      write_all(2, unescape(argument));
    } else if (command == "fill-err") {
      write_all(2, std::string(std::stoul(argument), 'e'));
    } else if (command == "sleep") {
      ::usleep(static_cast<useconds_t>(std::stoul(argument) * 1000));
    } else if (command == "exit") {
      std::_Exit(std::stoi(argument));
    } else if (command == "kill") {
      ::kill(::getpid(), std::stoi(argument));
    } else if (command == "close-stdout") {
      ::close(1);
    } else if (command == "close-stdin") {
      ::close(0);
    } else if (command == "close-stderr") {
      ::close(2);
    } else if (command == "spawn") {
      spawn(argument, Detach::none);
    } else if (command == "spawn-setsid") {
      spawn(argument, Detach::daemon);
    } else if (command == "spawn-session") {
      spawn(argument, Detach::session);
    } else if (command == "ignore-signals") {
      for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) ::signal(signal_number, SIG_IGN);
    } else if (command == "spawn-holding") {
      spawn(argument, Detach::none, true);
    } else if (command == "spawn-setsid-holding") {
      spawn(argument, Detach::daemon, true);
    } else if (command == "if-arg") {
      bool given = false;
      for (char** arg = argv + 1; *arg != nullptr; ++arg) given = given || argument == *arg;
      skip_next = !given;
    } else if (command == "hang") {
      sleep_forever();
    } else {
      give_up("unknown command \"" + command + "\"");
    }
  }
  return 0;
}
