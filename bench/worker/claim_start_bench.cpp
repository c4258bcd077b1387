// How long a claimed task takes to become a running agent process: from the
// moment the loopback service answers a claim with a task to the moment the
// agent's program runs its own code, through the receiver's real road (the
// worker loop's claim, the receipt saved to the state file, the checks, the
// agent runner, the supervised start with its keeper). The baseline starts
// the same program with a bare posix_spawn and waits for the same sign.
//
// The agent is the scripted fake agent standing in for Codex: its first act
// is to write a record file, which this program sees appear through inotify;
// then it exits, so the task fails and is reported before the next claim.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agents/agent_task.h"
#include "kit/clock.h"
#include "storage/state_file.h"
#include "support/figures.h"
#include "support/test_service/test_service.h"
#include "temp_folder.h"
#include "worker/shared.h"
#include "worker/worker_loop.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tidewell;
using Clock = std::chrono::steady_clock;

// The folder the agent's record file appears in, and the script that writes it.
struct Marks {
  Marks() {
    fs::create_directories(temp / "marks");
    script = temp / "agent.script";
    testing::write_whole_file(script, "record " + (temp / "marks" / "started").string() + "\nexit 0\n");
  }

  fs::path started() const { return temp / "marks" / "started"; }

  // Waits (at most 30 s) for the record file; the time it was seen.
  std::optional<Clock::time_point> wait_for_start(int watch_fd) const {
    char buffer[4096] __attribute__((aligned(alignof(inotify_event))));
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit) {
      pollfd ready{watch_fd, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      ssize_t n = ::read(watch_fd, buffer, sizeof buffer);
      for (char* at = buffer; n > 0 && at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && std::strcmp(event->name, "started") == 0) return Clock::now();
        at += sizeof(inotify_event) + event->len;
      }
    }
    return std::nullopt;
  }

  testing::TempFolder temp;
  fs::path script;
};

Marks& marks() {
  static Marks made;
  return made;
}

class Watch {
 public:
  Watch() : fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ::inotify_add_watch(fd, (marks().temp / "marks").c_str(), IN_MOVED_TO | IN_CREATE);
  }
  ~Watch() { ::close(fd); }
  const int fd;
};

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A paired receiver's worker against the loopback service, its clock moved
// on by hand so that each claim happens when the benchmark asks for it.
class Receiver {
 public:
  Receiver() {
    fs::create_directories(temp / "shop");
    model::Persisted stored = model::default_persisted();
    stored.config.api_root = service.root();
    stored.config.name = "Desk";
    stored.config.paused = false;
    stored.config.workspaces = {{"shop", "Shop", temp / "shop"}};
    stored.pairing = model::Pairing{"7f9c2ba4-e88f-4c1a-9d3b-1e2f3a4b5c6d", "A1B2C3D4E5", "2030-01-02T00:00:00Z",
                                    "cred-1", std::string("dev-1")};
    if (!storage::save_persisted(state_file(), stored).ok()) std::abort();
    worker::ReceiverState state = worker::make_receiver_state(stored);
    state.credential_token = "token-1";
    state.view.loading_connection = false;
    state.view.scanning_agents = false;
    state.view.agents = {{"codex", "detected", fs::path(TIDEWELL_FAKE_AGENT), "1.0", "signed_in", std::nullopt, "path"}};
    shared.emplace(state_file(), std::move(state), [](const fs::path& path, const model::Persisted& persisted) {
      return storage::save_persisted(path, persisted);
    });
    context.emplace(worker::WorkerContext{clock, runner, worker::Timing{},
                                          api::HttpSettings{std::chrono::seconds(20), service.ca_pem()}});
    service.handle("POST", "/receiver/v1/claim", [this](const testing::Request&) {
      std::lock_guard<std::mutex> guard(mutex);
      if (!offered) return testing::Reply::json(200, R"({"task":null})");
      nlohmann::json task = {{"id", *offered}, {"title", ""},       {"agent", "codex"},
                             {"workspaceId", "shop"}, {"prompt", "Say hello."}, {"saveAgentHistory", false},
                             {"status", "running"}, {"claimToken", "ct"}};
      offered.reset();
      testing::Reply reply = testing::Reply::json(200, nlohmann::json{{"task", task}}.dump());
      replied = Clock::now();
      return reply;
    });
    loop = std::jthread([this](std::stop_token stop) { worker::run_worker(*shared, *context, stop); });
  }

  ~Receiver() {
    loop.request_stop();
    loop.join();
  }

  // Offers task `id` on the next claim, lets the loop's next pass run and
  // answers when the claim reply was sent.
  std::optional<Clock::time_point> offer(const std::string& id) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      offered = id;
      replied.reset();
    }
    // The loop's pause ends, and the pass claims. Should the loop not have
    // been waiting yet, the clock moves on again.
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < limit) {
      if (clock.wait_for_waiters(1, std::chrono::milliseconds(100))) clock.advance(context->timing.step_interval);
      if (service.wait_until([&](const auto&) { return claimed().has_value(); }, std::chrono::milliseconds(500))) {
        return claimed();
      }
    }
    return std::nullopt;
  }

  // Waits until task `id`'s final report reached the service.
  bool reported(const std::string& id) {
    const std::string path = "/receiver/v1/tasks/" + id + "/report";
    return service.wait_until([&](const std::vector<testing::Request>& requests) {
      for (const auto& r : requests) {
        if (r.path != path) continue;
        auto status = nlohmann::json::parse(r.body, nullptr, false).value("status", "");
        if (status != "running" && status != "needs_approval") return true;
      }
      return false;
    });
  }

 private:
  std::optional<Clock::time_point> claimed() {
    std::lock_guard<std::mutex> guard(mutex);
    return replied;
  }

  fs::path state_file() const { return temp / "receiver.json"; }

  testing::TempFolder temp;
  testing::TestService service;
  kit::ManualClock clock;
  kit::SystemClock machine_clock;
  agents::AgentTaskRunner runner{machine_clock};
  std::optional<worker::Shared> shared;
  std::optional<worker::WorkerContext> context;
  std::mutex mutex;
  std::optional<std::string> offered;
  std::optional<Clock::time_point> replied;
  std::jthread loop;
};

void ClaimReplyToAgentRunning(benchmark::State& state) {
  Receiver receiver;
  Watch watch;
  int task = 0;
  for (auto _ : state) {
    fs::remove(marks().started());
    const std::string id = "t" + std::to_string(++task);
    auto replied = receiver.offer(id);
    auto started = marks().wait_for_start(watch.fd);
    if (!replied || !started || !receiver.reported(id)) {
      state.SkipWithError("the task did not start");
      break;
    }
    state.SetIterationTime(seconds_between(*replied, *started));
  }
}

void BarePosixSpawnToRunning(benchmark::State& state) {
  Watch watch;
  std::string program = TIDEWELL_FAKE_AGENT;
  std::string a1 = "app-server", a2 = "--listen", a3 = "stdio://";
  char* argv[] = {program.data(), a1.data(), a2.data(), a3.data(), nullptr};
  for (auto _ : state) {
    fs::remove(marks().started());
    pid_t pid = -1;
    const auto asked = Clock::now();
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    auto started = marks().wait_for_start(watch.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!started) {
      state.SkipWithError("the program did not start");
      break;
    }
    state.SetIterationTime(seconds_between(asked, *started));
  }
}

}  // namespace

BENCHMARK(ClaimReplyToAgentRunning)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BarePosixSpawnToRunning)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

int main(int argc, char** argv) {
  // The fake agent's script, for every start (its environment is this one).
  ::setenv("TIDEWELL_FAKE_AGENT_SCRIPT", marks().script.c_str(), 1);
  return tidewell::bench::run_benchmarks(
      argc, argv, "Claimed task to running agent",
      {{"claim reply to agent process running", "ClaimReplyToAgentRunning/iterations:40/manual_time",
        "BarePosixSpawnToRunning/iterations:40/manual_time", "posix_spawn of the same program"}});
}
