// The receiver's start: the saved credential from a real keyring in a
// private D-Bus session, agent detection held open by the test, then the
// worker against the loopback service. The page's view is read through the
// dispatcher.

#include "app/start_up.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "command_fixture.h"
#include "secret_search.h"
#include "platform/linux/secret_credential_store.h"
#include "storage/pairing_credential.h"
#include "support/keyring/private_keyring.h"

namespace tidewell::app {
namespace {

using namespace std::chrono_literals;
using worker::ReceiverState;

// The exact text stored as the token under "cred-1". Tests look for it in the Authorization
// header, in the view, in every request and in every file.
constexpr const char* kToken = "dGlkZXdlbGwtcGFpcmluZy10b2tlbi1vbmUtMDAwMDA";
// The sentence shown when the stored pairing's credential is not in the keyring.
constexpr const char* kMissingEntry =
    "Pairing credential is unavailable. Unlock the system credential store or pair again.";

// The real keyring store, counting the reads that have returned.
class WatchedStore final : public platform::CredentialStore {
 public:
  Result<platform::SecretBytes, platform::CredentialError> read(std::string_view target) override {
    // The real store is asked first. The read is counted only after it answers, so a read blocked
    // by a stopped keyring counts once it returns.
    auto answer = store_.read(target);
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    // Notified after the lock is released, so woken waiters can take the mutex at once.
    changed_.notify_all();
    return answer;
  }
  Result<void, platform::CredentialError> write(const platform::CredentialEntry& entry,
                                                std::span<const std::byte> secret) override {
    return store_.write(entry, secret);
  }
  Result<void, platform::CredentialError> remove(std::string_view target) override {
    return store_.remove(target);
  }

  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  bool wait_for_reads(int count) {
    std::unique_lock lock(mutex_);
    // Waits up to 60 seconds of real time for `count` reads to have returned, and gives false on
    // timeout.
    return changed_.wait_for(lock, 60s, [&] { return reads_ >= count; });
  }

 private:
  platform::SecretCredentialStore store_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
};

class StartUpTest : public CommandFixture {
 protected:
  void SetUp() override {
    // Each test gets its own keyring. The ASSERT stops the test in SetUp if it cannot start.
    auto started = testing::PrivateKeyring::start();
    ASSERT_TRUE(started.ok()) << started.error();
    keyring = std::move(*started);
  }

  ~StartUpTest() override {
    // Resumes a keyring the test stopped with SIGSTOP and releases held detection before stopping
    // the worker, so neither a blocked read nor a held search is left waiting when the worker
    // stops.
    if (keyring) keyring->signal(SIGCONT);
    release_detection();
    stop_worker();
  }

  void store_token(const std::string& credential_id) {
    // Saves kToken under credential_id through the watched store. Writes are not counted as reads.
    ASSERT_TRUE(storage::save_pairing_credential(*store, credential_id, kToken).ok());
  }

  // Builds the state as the shell does from `stored` and starts the start-up
  // task with the stored pairing's credential id.
  void start_receiving(model::Persisted stored) {
    // The file is written first, so the state file already exists as the shell would have loaded
    // it.
    ASSERT_TRUE(storage::save_persisted(state_file(), stored).ok());
    std::optional<std::string> credential_id;
    // Without a pairing the id stays empty. The fresh receiver test then expects zero store reads.
    if (stored.pairing) credential_id = stored.pairing->credential_id;
    build_state(std::move(stored));
    // The keyring answer is limited to 30s, which the no-answer test advances exactly. Detection
    // is held, and the worker uses the test clock, the runner and the loopback service's CA.
    start_up.emplace(
        StartUpContext{store, 30s, held_detection(),
                       worker::WorkerContext{clock, runner, {}, {http_limit, service.ca_pem()}}});
    // The jthread passes its own stop token into start_receiver.
    worker = std::jthread([this, credential_id](std::stop_token stop) {
      start_receiver(credential_id, *shared, *start_up, stop);
    });
  }

  // The shared state as the shell builds it from the loaded file.
  void build_state(model::Persisted stored) {
    shared.emplace(state_file(), worker::make_receiver_state(std::move(stored)),
                   [](const auto& path, const auto& state) { return storage::save_persisted(path, state); });
  }

  // Lets the worker's `n`th pass run (counting from 1 after its start on
  // the unmoved clock) and waits until it sleeps again.
  void worker_pass(int n) {
    // Example: with pause P, pass n waits until the worker sleeps until started_at + nP, moves the
    // clock by P, then waits for the deadline started_at + (n+1)P, which shows that pass ran and
    // the worker sleeps again.
    const auto pause = start_up->worker.timing.pass_pause;
    ASSERT_TRUE(clock.wait_for_deadline(started_at + n * pause));
    clock.advance(pause);
    ASSERT_TRUE(clock.wait_for_deadline(started_at + (n + 1) * pause));
  }

  // Detection that finds nothing until the test lets it finish.
  discovery::AgentDetection held_detection() {
    discovery::AgentDetection detection;
    // Ten-minute limits, so a held search never times out during a test.
    detection.limits.search = detection.limits.check = 10min;
    detection.search_slots = std::make_shared<kit::Semaphore>(3);
    detection.search = [this](discovery::AgentCheckRequest) -> discovery::CandidateSearchResult {
      std::unique_lock lock(hold_mutex);
      // Blocks until release_detection, then returns no candidates. Once released, the flag stays
      // set, so later searches pass straight through.
      hold_changed.wait(lock, [&] { return detection_released; });
      return discovery::Candidates{};
    };
    return detection;
  }

  void release_detection() {
    {
      std::lock_guard lock(hold_mutex);
      detection_released = true;
    }
    hold_changed.notify_all();
  }

  // Lets detection finish and waits until its results are stored.
  void finish_detection() {
    release_detection();
    // eventually polls the shared state until scanning_agents drops to false.
    ASSERT_TRUE(eventually([](ReceiverState& s) { return !s.view.scanning_agents; }));
  }

  model::JsonValue view() {
    CommandAnswer answer = call("receiver_state");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? model::JsonValue::parse(answer.text) : model::JsonValue::object();
  }

  // Read from the clock at construction, before any test moves it. worker_pass counts its passes
  // from here.
  const kit::Clock::Instant started_at = clock.now();
  std::unique_ptr<testing::PrivateKeyring> keyring;
  std::shared_ptr<WatchedStore> store = std::make_shared<WatchedStore>();
  std::optional<StartUpContext> start_up;
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool detection_released = false;
};

// The first view lists every key in order, with no agents while the scan runs. After detection it
// lists codex, claude, antigravity and forces a heartbeat. Unpaired, two passes send nothing and
// read no credential.
TEST_F(StartUpTest, AFreshReceiverShowsEveryKeyThenTheDetectedAgentsAndSendsNothingUnpaired) {
  model::Persisted fresh = model::default_persisted();
  fresh.config.api_root = service.root();
  start_receiving(fresh);

  const CommandAnswer answer = call("receiver_state");
  ASSERT_TRUE(answer.ok) << answer.text;
  // ordered_json keeps the keys in the order of the answer text, so that order can be compared.
  const auto first = nlohmann::ordered_json::parse(answer.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "config", "agents", "scanningAgents", "scanningProjects", "loadingConnection",
                      "hasCredential", "connection", "pairing", "active", "lastResult", "lastAgentSession",
                      "error", "canOpenClaudeSession", "autostart", "update", "projectCatalog"}));
  EXPECT_EQ(first["agents"], nlohmann::ordered_json::array());
  EXPECT_EQ(first["scanningAgents"], true);
  EXPECT_EQ(first["loadingConnection"], false);
  EXPECT_EQ(first["hasCredential"], false);
  EXPECT_EQ(first["connection"], "Not paired");
  for (const char* key : {"pairing", "active", "lastResult", "lastAgentSession", "error"}) {
    EXPECT_TRUE(first[key].is_null()) << key;
  }
  EXPECT_EQ(first["canOpenClaudeSession"], false);
  EXPECT_EQ(first["autostart"], false);

  finish_detection();
  const model::JsonValue detected = view();
  ASSERT_EQ(detected["agents"].size(), 3u);
  EXPECT_EQ(detected["agents"][0]["agent"], "codex");
  EXPECT_EQ(detected["agents"][1]["agent"], "claude");
  EXPECT_EQ(detected["agents"][2]["agent"], "antigravity");
  EXPECT_EQ(detected["scanningAgents"], false);
  EXPECT_TRUE(with_state([](ReceiverState& s) { return s.force_heartbeat; }));

  worker_pass(1);
  worker_pass(2);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(store->reads(), 0);
}

TEST_F(StartUpTest, ASavedTokenArrivesAfterLoadingAndTheWorkersHeartbeatCarriesIt) {
  store_token("cred-1");
  keyring->signal(SIGSTOP);  // the store answers only when the test lets it
  start_receiving(paired_state());
  finish_detection();
  // With the keyring read still blocked, the view already shows the stored pairing and the loading
  // sentence, but no credential.
  model::JsonValue loading = view();
  EXPECT_EQ(loading["loadingConnection"], true);
  EXPECT_EQ(loading["hasCredential"], false);
  EXPECT_EQ(loading["connection"], "Opening saved connection");
  EXPECT_EQ(
      loading["pairing"],
      (model::JsonValue{{"code", "A1B2C3D4E5"}, {"expiresAt", "2030-01-02T00:00:00Z"}, {"paired", true}}));
  // A pass while the token is still loading sends no request.
  worker_pass(1);
  EXPECT_TRUE(service.requests().empty());

  keyring->signal(SIGCONT);
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.credential_token.has_value(); }));
  model::JsonValue loaded = view();
  EXPECT_EQ(loaded["loadingConnection"], false);
  EXPECT_EQ(loaded["hasCredential"], true);
  EXPECT_TRUE(loaded["error"].is_null());
  // The token reaches the state but never the text of the view.
  EXPECT_EQ(loaded.dump().find(kToken), std::string::npos);

  worker_pass(2);
  // After the second pass, the test waits for a heartbeat to reach the service.
  ASSERT_TRUE(service.wait_until([](const auto& requests) {
    for (const auto& r : requests) {
      if (r.path == "/receiver/v1/heartbeat") return true;
    }
    return false;
  }));
  auto heartbeats = service.requests_to("POST", "/receiver/v1/heartbeat");
  ASSERT_FALSE(heartbeats.empty());
  EXPECT_EQ(heartbeats[0].header("Authorization"), std::string("Bearer ") + kToken);
  // The token travels in that header alone, and no file holds it.
  EXPECT_EQ(requests_holding(service.requests(), kToken), std::vector<std::string>{});
  EXPECT_EQ(files_holding(temp.path(), kToken), std::vector<std::filesystem::path>{});
}

// No token is stored for the paired state's credential. Loading ends with kMissingEntry and
// "Connection unavailable", detection still stores three agents, and the worker sends nothing.
TEST_F(StartUpTest, AMissingEntryShowsTheStoresSentenceAndTheAgentsAreStillStored) {
  start_receiving(paired_state());
  ASSERT_TRUE(eventually([](ReceiverState& s) { return !s.view.loading_connection; }));
  finish_detection();
  model::JsonValue shown = view();
  EXPECT_EQ(shown["connection"], "Connection unavailable");
  EXPECT_EQ(shown["error"], kMissingEntry);
  EXPECT_EQ(shown["hasCredential"], false);
  EXPECT_EQ(shown["agents"].size(), 3u);
  worker_pass(1);
  EXPECT_TRUE(service.requests().empty());
}

// With the keyring stopped, the view is still loading after 29 of the 30 seconds. At 30 it shows
// kCredentialNoAnswer. When the keyring resumes, the late read returns, but its token is not
// taken.
TEST_F(StartUpTest, AKeyringThatDoesNotAnswerWithinTheLimitGivesTheLongSentenceAndItsLateTokenIsDropped) {
  store_token("cred-1");
  keyring->signal(SIGSTOP);
  // Computed from the unmoved clock before start-up, matching its 30s limit.
  const kit::Clock::Instant deadline = clock.now() + 30s;
  start_receiving(paired_state());
  // Waiting until that deadline is registered shows start-up is waiting on the clock before any
  // time is moved.
  ASSERT_TRUE(clock.wait_for_deadline(deadline));
  clock.advance(29s);
  // After 29s the same deadline is still pending, so loading has not ended yet.
  ASSERT_TRUE(clock.wait_for_deadline(deadline));
  EXPECT_TRUE(with_state([](ReceiverState& s) { return s.view.loading_connection; }));
  clock.advance(1s);
  ASSERT_TRUE(eventually([](ReceiverState& s) { return !s.view.loading_connection; }));
  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.view.connection, "Connection unavailable");
    EXPECT_EQ(s.view.error, std::string(storage::kCredentialNoAnswer));
    EXPECT_FALSE(s.credential_token);
  });

  keyring->signal(SIGCONT);
  // Waits for the late read to return, so the checks below see the state after it arrived.
  ASSERT_TRUE(store->wait_for_reads(1));
  finish_detection();
  model::JsonValue shown = view();
  EXPECT_EQ(shown["hasCredential"], false);
  EXPECT_EQ(shown["error"], storage::kCredentialNoAnswer);
  EXPECT_EQ(shown["connection"], "Connection unavailable");
}

// A disconnect that happens while the read is pending leaves the late token unused and the view as
// the disconnect set it.
TEST_F(StartUpTest, ATokenForAPairingRemovedMeanwhileChangesNothing) {
  store_token("cred-1");
  keyring->signal(SIGSTOP);
  model::Persisted stored = paired_state();
  build_state(stored);
  // No detection and no worker. Only open_saved_credential runs, on its own thread.
  start_up.emplace(StartUpContext{store, 30s, {}, worker::WorkerContext{clock, runner, {}, {}}});
  std::jthread opening([this] { open_saved_credential("cred-1", *shared, *start_up); });
  // One clock waiter shows the read is pending under its limit, so the disconnect below lands
  // before the token.
  ASSERT_TRUE(clock.wait_for_waiters(1));
  with_state([](ReceiverState& s) {  // as a disconnect leaves it
    s.persisted.pairing.reset();
    s.view.loading_connection = false;
    s.view.connection = "Not paired";
  });
  keyring->signal(SIGCONT);
  opening.join();
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.credential_token);
    EXPECT_EQ(s.view.connection, "Not paired");
    EXPECT_FALSE(s.view.error);
  });
}

}  // namespace
}  // namespace tidewell::app
