#pragma once
// A receiver worker running for real against the loopback test service, with
// its state file in a temporary folder and a manual clock: a test moves time
// on one pass at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "agents/agent_timing.h"
#include "fake_runner.h"
#include "kit/clock.h"
#include "model/connection.h"
#include "storage/state_file.h"
#include "support/test_service/test_service.h"
#include "temp_folder.h"
#include "worker/shared.h"
#include "worker/worker_loop.h"

namespace tidewell::worker {

inline constexpr const char* kPairingId = "7f9c2ba4-e88f-4c1a-9d3b-1e2f3a4b5c6d";

// For a worker test that runs a real agent on the real clock. The limits a
// run may wait out are the agents' own tests' to hold, on a clock they move;
// here a busy machine's slow agent must not run into them.
inline constexpr agents::AgentTiming kPatientAgentTiming{
    .exit_after_answer = std::chrono::seconds(60),
    .exit_after_output = std::chrono::seconds(60),
    .claude_settle = std::chrono::seconds(60),
};

class WorkerFixture : public ::testing::Test {
 protected:
  WorkerFixture() {
    std::filesystem::create_directories(temp / "shop");
    testing::write_whole_file(temp / "codex", "");
    std::filesystem::permissions(temp / "codex", std::filesystem::perms::owner_all);
  }

  ~WorkerFixture() override { stop_worker(); }

  // Settings of a receiver that may take tasks: one task folder, not paused.
  model::Persisted paired_state(bool approved = true) {
    model::Persisted s = model::default_persisted();
    s.config.api_root = service.root();
    s.config.name = "Desk";
    s.config.paused = false;
    s.config.workspaces = {{"shop", "Shop", temp / "shop"}};
    s.pairing = model::Pairing{kPairingId, "A1B2C3D4E5", "2030-01-02T00:00:00Z", "cred-1",
                               approved ? std::optional<std::string>("dev-1") : std::nullopt};
    return s;
  }

  // Builds the shared state from `stored` (written to the state file first),
  // with the token opened and Codex detected, and starts the loop.
  void start(model::Persisted stored) {
    build(std::move(stored));
    worker = std::jthread([this](std::stop_token stop) { run_worker(*shared, *context, stop); });
  }

  // The same without starting the loop.
  void build(model::Persisted stored) {
    ASSERT_TRUE(storage::save_persisted(state_file(), stored).ok());
    ReceiverState state = make_receiver_state(stored);
    state.credential_token = "token-1";
    state.view.loading_connection = false;
    state.view.scanning_agents = false;
    state.view.agents = {{"codex", "detected", codex_executable, "1.0", "signed_in", std::nullopt, "path"}};
    shared.emplace(state_file(), std::move(state), [this](const auto& path, const auto& persisted) {
      if (fail_saves) return Result<void>(fail("Cannot write receiver settings."));
      return storage::save_persisted(path, persisted);
    });
    context.emplace(
        WorkerContext{clock, *agent_runner, Timing{}, api::HttpSettings{http_limit, service.ca_pem()}, scans});
  }

  // The client and identity of the stored pairing, as a pass takes them.
  std::pair<api::ApiClient, model::ConnectionIdentity> client_and_identity() {
    std::lock_guard<std::mutex> guard(shared->mutex);
    const ReceiverState& s = shared->state;
    return {*api_client_for_state(s, context->http), *model::connection_identity(s.persisted)};
  }

  void stop_worker() {
    if (worker.joinable()) {
      worker.request_stop();
      worker.join();
    }
  }

  // Lets one pass run and waits until the loop sleeps again.
  void run_pass() {
    ASSERT_TRUE(clock.wait_for_waiters(1));
    clock.advance(context->timing.pass_pause);
    ASSERT_TRUE(clock.wait_for_waiters(1));
  }

  // Waits (in real time, boundedly: the bound, the same as for a real
  // agent's final report, only ends a failing test) until `done` holds for
  // the live state.
  bool eventually(const std::function<bool(ReceiverState&)>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
      {
        std::lock_guard<std::mutex> guard(shared->mutex);
        if (done(shared->state)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Reads the live state under its lock.
  template <class Read>
  auto with_state(Read read) {
    std::lock_guard<std::mutex> guard(shared->mutex);
    return read(shared->state);
  }

  model::Persisted on_disk() {
    auto loaded = storage::load_persisted(state_file());
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : model::Persisted{};
  }

  std::filesystem::path state_file() const { return temp / "receiver.json"; }

  testing::TempFolder temp;
  testing::TestService service;
  kit::ManualClock clock;
  FakeRunner runner;
  // What runs the tasks (the scripted runner unless a test sets another)
  // and the Codex program detection reports.
  agents::AgentRunner* agent_runner = &runner;
  std::filesystem::path codex_executable = temp / "codex";
  project_discovery::ScanRunner scans;  // the loop's; set before `build`
  std::atomic<bool> fail_saves = false;  // read by the worker thread
  // Each request's limit; a test that holds a request sets it beyond its own waits.
  std::chrono::milliseconds http_limit = std::chrono::seconds(20);
  std::optional<Shared> shared;
  std::optional<WorkerContext> context;
  std::jthread worker;
};

}  // namespace tidewell::worker
