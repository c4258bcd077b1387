// Pairing, disconnecting and pausing through the command dispatcher, with a
// real worker loop, the loopback test service and a real keyring in a
// private session.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <mutex>
#include <regex>

#include "app/receiver_commands.h"
#include "platform/linux/secret_credential_store.h"
#include "secret_search.h"
#include "storage/pairing_credential.h"
#include "support/keyring/private_keyring.h"
#include "worker_fixture.h"

namespace tidewell::app {
namespace {

using namespace std::chrono_literals;
using model::JsonValue;
using tidewell::testing::Reply;
using tidewell::testing::Request;
using worker::ReceiverState;
using Change = std::function<void(ReceiverState&)>;

constexpr const char* kPairingsPath = "/receiver/v1/pairings";
constexpr const char* kDisconnectPath = "/receiver/v1/disconnect";
// The pairing id the valid reply carries; tests compare the stored and polled pairing against it.
constexpr const char* kNewPairingId = "0d7e4a5c-2b1f-4c3d-8e9f-a0b1c2d3e4f5";
// A distinctive token searched for in files, answers and requests to show it is stored only in the
// keyring; the invalid cases trim it by one character, extend it by one, or swap its first
// character for '+'.
constexpr const char* kToken = "Tw3_pairing-token_for-the-desk_0123456789Ab";
constexpr const char* kInvalidPairing = "The server returned an invalid pairing response.";
constexpr const char* kInstalling = "An application update is installing. Wait for the receiver to restart.";
constexpr const char* kCredentialUnavailable =
    "The saved receiver credential is unavailable. Review the system credential prompt, then restart the "
    "receiver. This computer has not been disconnected.";

// Builds the reply by plain concatenation with no escaping, so its arguments must hold no quotes
// or backslashes.
std::string pair_reply(const std::string& id, const std::string& code, const std::string& token,
                       const std::string& expires) {
  return R"({"pairingId":")" + id + R"(","code":")" + code + R"(","pairingToken":")" + token +
         R"(","expiresAt":")" + expires + R"("})";
}

std::string valid_pair_reply() {
  return pair_reply(kNewPairingId, "a1B2c3D4e5", kToken, "2030-01-01T00:10:00Z");
}

// Matches the lowercase 8-4-4-4-12 hex form with version digit 4 and a variant digit of 8, 9, a or
// b; used on the credential id the receiver makes for a new pairing.
bool is_lower_case_v4(const std::string& id) {
  static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(id, form);
}

class ConnectionCommandTest : public worker::WorkerFixture {
 protected:
  // Each test gets a private keyring of its own; the assertion stops the test when one cannot
  // start.
  void SetUp() override {
    auto started = testing::PrivateKeyring::start();
    ASSERT_TRUE(started.ok()) << started.error();
    keyring = std::move(*started);
  }

  ~ConnectionCommandTest() override {
    // Resumes a keyring a test froze with SIGSTOP; without it, a body still waiting on the keyring
    // would block the join below forever.
    if (keyring) keyring->signal(SIGCONT);
    join_tasks();
  }

  // The tasks are moved out under the lock and joined after it is released, since each jthread
  // joins when the swapped vector is cleared.
  void join_tasks() {
    std::vector<std::jthread> started;
    {
      std::lock_guard lock(tasks_mutex);
      started.swap(tasks);
    }
    started.clear();
  }

  // The stored state, the shared state over it and the command bodies.
  void prepare(model::Persisted stored) {
    // Tasks of an earlier case are joined first, since their bodies work through the context and
    // shared state being replaced here.
    join_tasks();
    build(std::move(stored));
    // The context gets empty agent detection, the keyring store, and HTTP settings that trust the
    // loopback service's certificate.
    commands.emplace(*shared, clock, discovery::AgentDetection{}, store,
                     api::HttpSettings{http_limit, service.ca_pem()});
    bodies = receiver_command_bodies(*commands);
  }

  void start_worker() {
    // The worker loop runs until the jthread's stop is requested; tests call run_pass after this
    // to drive its passes.
    worker = std::jthread([this](std::stop_token stop) { run_worker(*shared, *context, stop); });
  }

  std::future<CommandAnswer> invoke_async(std::string_view name, JsonValue arguments = JsonValue::object()) {
    // The promise is shared with the reply, so it stays alive however long the body holds the
    // reply.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    const bool known = dispatch_command(
        name, arguments, CommandReply([promise](CommandAnswer a) { promise->set_value(std::move(a)); }),
        bodies, [this](std::function<void()> work) {
          std::lock_guard lock(tasks_mutex);
          tasks.emplace_back(std::move(work));
        });
    EXPECT_TRUE(known) << name;
    return answer;
  }

  CommandAnswer invoke(std::string_view name, JsonValue arguments = JsonValue::object()) {
    auto answer = invoke_async(name, std::move(arguments));
    // On a timeout the body is left running, to be joined later, and a "no answer" refusal fails
    // the check instead of blocking.
    if (answer.wait_for(30s) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  void expect_null(const CommandAnswer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  void expect_refusal(const CommandAnswer& answer, const std::string& sentence) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, sentence);
  }

  // Stores a token in the keyring under a credential id, as an earlier pairing would have left it.
  void keep_token(const std::string& credential_id, const std::string& token) {
    ASSERT_TRUE(storage::save_pairing_credential(store, credential_id, token).ok());
  }
  // The accounts of the pairing tokens in the keyring.
  std::vector<std::string> kept_accounts() {
    // Lists the account of every receiver keyring item, so tests can say exactly which credential
    // ids remain.
    auto items = keyring->items({{"service", "com.tidewell.receiver"}});
    EXPECT_TRUE(items.ok());
    std::vector<std::string> accounts;
    if (items.ok()) {
      for (const auto& item : *items) accounts.push_back(item.attributes.at("account"));
    }
    return accounts;
  }

  bool busy() {
    return with_state([](ReceiverState& s) { return s.busy; });
  }
  std::string disk_text() { return testing::read_whole_file(state_file()); }

  // A receiver paired and approved, with a task's outboxes, a kept agent
  // session and a shared catalog.
  model::Persisted paired_with_history() {
    model::Persisted s = paired_state();
    s.pending_claim = "claim-1";
    s.receipt = model::Receipt{"t1", "ct"};
    s.pending_report = model::Report{"ct", "completed", "done", std::nullopt};
    s.last_agent_session =
        model::SavedAgentSession{"t0", "Earlier", "session-1", codex_executable, temp / "shop"};
    s.project_catalog = {{"p1", "Shop", temp / "shop", "configured", "shop"}};
    s.project_catalog_scope = model::CatalogScope{s.config.api_root, "cred-1", "dev-1"};
    s.project_catalog_sequence = 3;
    return s;
  }

  std::unique_ptr<testing::PrivateKeyring> keyring;
  platform::SecretCredentialStore store;
  std::optional<CommandContext> commands;
  CommandBodies bodies;
  std::mutex tasks_mutex;
  std::vector<std::jthread> tasks;
};

// ---- begin_pairing

TEST_F(ConnectionCommandTest, PairingKeepsTheTokenOnlyInTheKeyringAndTheWorkerPollsWithIt) {
  // An unapproved pairing is pending; the test shows beginning again replaces it.
  model::Persisted stored = paired_state(/*approved=*/false);
  stored.config.name = "Desk Mini";
  stored.config.paused = false;
  prepare(stored);
  keep_token("cred-1", "token-1");
  // Agent detection does not hold the pairing back.
  with_state([](ReceiverState& s) {
    // Marking detection as running shows it does not hold pairing back; clearing force_heartbeat
    // lets the check below prove the command set it.
    s.view.scanning_agents = true;
    s.force_heartbeat = false;
  });
  service.queue("POST", kPairingsPath, Reply::json(200, valid_pair_reply()));

  const CommandAnswer answer = invoke("begin_pairing");
  expect_null(answer);

  auto sent = service.requests_to("POST", kPairingsPath);
  ASSERT_EQ(sent.size(), 1u);
  // The pairing request carries no credentials or device id, and its body holds only the name and
  // platform.
  EXPECT_EQ(sent[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(sent[0].header("X-Device-Id"), std::nullopt);
  EXPECT_EQ(sent[0].body, R"({"name":"Desk Mini","platform":"linux"})");

  const model::Persisted disk = on_disk();
  ASSERT_TRUE(disk.pairing);
  const std::string credential_id = disk.pairing->credential_id;
  // The credential id is a fresh v4 id made by the receiver, not the pairing id the service sent.
  EXPECT_TRUE(is_lower_case_v4(credential_id)) << credential_id;
  EXPECT_EQ(*disk.pairing, (model::Pairing{kNewPairingId, "a1B2c3D4e5", "2030-01-01T00:10:00Z", credential_id,
                                           std::nullopt}));
  // The receiver stays paused after pairing and the old project catalog is cleared.
  EXPECT_TRUE(disk.config.paused);
  EXPECT_TRUE(disk.project_catalog.empty());

  // The new token is in the keyring under the new id; the replaced pending
  // pairing's entry is gone; no file and no answer holds the token.
  EXPECT_EQ(kept_accounts(), std::vector<std::string>{credential_id});
  EXPECT_EQ(storage::load_pairing_credential(store, credential_id).value(), kToken);
  // Searches every file under the temporary folder for the token's text.
  EXPECT_EQ(files_holding(temp.path(), kToken), std::vector<std::filesystem::path>{});
  EXPECT_EQ(answer.text.find(kToken), std::string::npos);
  EXPECT_EQ(requests_holding(service.requests(), kToken), std::vector<std::string>{});

  with_state([](ReceiverState& s) {
    EXPECT_EQ(s.credential_token, kToken);
    EXPECT_FALSE(s.busy);
    EXPECT_TRUE(s.force_heartbeat);
    EXPECT_FALSE(s.view.loading_connection);
    EXPECT_EQ(s.view.pairing, (model::PairingView{"a1B2c3D4e5", "2030-01-01T00:10:00Z", false}));
    EXPECT_EQ(s.view.connection, "Waiting for approval in Tidewell");
    EXPECT_EQ(s.view.error, std::nullopt);
    EXPECT_EQ(s.view.project_catalog, model::CatalogView{});
    s.view.scanning_agents = false;
  });

  // The worker's next pass polls the new pairing with the new token.
  const std::string poll_path = std::string(kPairingsPath) + "/" + kNewPairingId + "/poll";
  // The poll path is built from the new pairing id; a paired status turns the view approved and
  // moves its expiry to the one in the poll reply.
  service.queue(
      "POST", poll_path,
      Reply::json(200, R"({"status":"paired","deviceId":"dev-9","expiresAt":"2031-05-06T07:08:09Z"})"));
  start_worker();
  run_pass();
  auto polls = service.requests_to("POST", poll_path);
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(with_state([](ReceiverState& s) { return s.view.pairing; }),
            (model::PairingView{"a1B2c3D4e5", "2031-05-06T07:08:09Z", true}));
}

TEST_F(ConnectionCommandTest, AnExpiredOrUnreadableApprovalIsRenewedAndACurrentOneIsNot) {
  struct Case {
    const char* expires;
    bool renewed;
  };
  // The receiver's current time lies between the first and last instants here: one second past
  // expiry or an unreadable expiry is renewed, while one second before it is kept and pairing
  // again is refused.
  for (const Case& c :
       {Case{"2029-12-31T23:59:59Z", true}, Case{"soon", true}, Case{"2030-01-01T00:00:01Z", false}}) {
    SCOPED_TRACE(c.expires);
    model::Persisted stored = paired_state();
    stored.pairing->expires_at = c.expires;
    prepare(stored);
    keep_token("cred-1", "token-1");
    service.queue("POST", kPairingsPath, Reply::json(200, valid_pair_reply()));
    const CommandAnswer answer = invoke("begin_pairing");
    if (c.renewed) {
      expect_null(answer);
      EXPECT_EQ(on_disk().pairing->pairing_id, kNewPairingId);
      EXPECT_EQ(kept_accounts(), std::vector<std::string>{on_disk().pairing->credential_id});
      // The new entry is removed so the next case starts with an empty keyring.
      ASSERT_TRUE(storage::remove_pairing_credential(store, on_disk().pairing->credential_id).ok());
    } else {
      expect_refusal(answer, "Disconnect the current computer pairing first.");
      EXPECT_EQ(kept_accounts(), std::vector<std::string>{"cred-1"});
      ASSERT_TRUE(storage::remove_pairing_credential(store, "cred-1").ok());
    }
    EXPECT_FALSE(busy());
  }
  // Only the two renewed cases sent a pairing request; the refused case sent none.
  EXPECT_EQ(service.requests_to("POST", kPairingsPath).size(), 2u);
}

TEST_F(ConnectionCommandTest, PairingRefusesWhileAnythingIsUnderWayAndSendsNothing) {
  constexpr const char* kResolve = "Resolve the current task or connection request before pairing again.";
  // Each case sets one condition that blocks pairing; an installing update has its own sentence,
  // every other shares kResolve.
  const std::vector<std::tuple<const char*, Change, const char*>> cases = {
      {"installing", [](ReceiverState& s) { s.update_installing = true; }, kInstalling},
      {"task shown", [](ReceiverState& s) { s.view.active = model::TaskView{}; }, kResolve},
      {"busy", [](ReceiverState& s) { s.busy = true; }, kResolve},
      {"receipt",
       [](ReceiverState& s) {
         s.persisted.receipt = model::Receipt{"t1", "ct"};
       },
       kResolve},
      {"claim", [](ReceiverState& s) { s.persisted.pending_claim = "claim-1"; }, kResolve},
      {"report",
       [](ReceiverState& s) {
         s.persisted.pending_report = model::Report{"ct", "failed", "", "x"};
       },
       kResolve},
      {"project scan", [](ReceiverState& s) { s.view.scanning_projects = true; }, kResolve},
  };
  prepare(paired_state(/*approved=*/false));
  const std::string before = disk_text();
  for (const auto& [name, change, sentence] : cases) {
    SCOPED_TRACE(name);
    // A copy of the whole state is taken under the lock and restored after each case, so each
    // refusal has one cause only.
    const ReceiverState kept = with_state([](ReceiverState& s) { return s; });
    with_state(change);
    expect_refusal(invoke("begin_pairing"), sentence);
    with_state([&kept](ReceiverState& s) { s = kept; });
  }
  // No refusal reached the service or changed the state file.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(disk_text(), before);
}

TEST_F(ConnectionCommandTest, AnInvalidOrIncompleteReplyStoresNothingAndClearsBusy) {
  const std::string id = kNewPairingId;
  const std::string code = "A1B2C3D4E5";
  const std::string token = kToken;
  const std::string expires = "2030-01-01T00:10:00Z";
  // Each case spoils one field: a code one character short, one long, or with a G in it, the token
  // changed as noted above, an id one digit short, or an unreadable expiry. A reply with no token
  // at all is incomplete rather than invalid.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {pair_reply(id, "A1B2C3D4E", token, expires), kInvalidPairing},
      {pair_reply(id, "A1B2C3D4E5F", token, expires), kInvalidPairing},
      {pair_reply(id, "A1B2C3D4EG", token, expires), kInvalidPairing},
      {pair_reply(id, code, token.substr(1), expires), kInvalidPairing},
      {pair_reply(id, code, token + "A", expires), kInvalidPairing},
      {pair_reply(id, code, "+" + token.substr(1), expires), kInvalidPairing},
      {pair_reply("0d7e4a5c-2b1f-4c3d-8e9f-a0b1c2d3e4f", code, token, expires), kInvalidPairing},
      {pair_reply(id, code, token, "2030-01-01 soon"), kInvalidPairing},
      {R"({"pairingId":")" + id + R"(","code":")" + code + R"(","expiresAt":")" + expires + R"("})",
       "Tidewell returned an incomplete response."},
  };
  model::Persisted stored = paired_state();
  // With no pairing stored there is nothing old to keep, and the view stays "Not paired".
  stored.pairing.reset();
  prepare(stored);
  const std::string before = disk_text();
  for (const auto& [body, sentence] : cases) {
    SCOPED_TRACE(body);
    service.queue("POST", kPairingsPath, Reply::json(200, body));
    expect_refusal(invoke("begin_pairing"), sentence);
    EXPECT_FALSE(busy());
    EXPECT_EQ(kept_accounts(), std::vector<std::string>{});
  }
  EXPECT_EQ(disk_text(), before);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.pairing);
    EXPECT_EQ(s.view.connection, "Not paired");
  });
}

TEST_F(ConnectionCommandTest, FailuresAfterTheStartClearBusyAndLeaveNoNewEntry) {
  struct Case {
    const char* name;
    Change change;
    std::optional<Reply> reply;
    const char* sentence;
  };
  // Failures at successive stages: settings checked before sending, a service that cannot be
  // reached on loopback port 1, a 500 reply, and a state save that fails after a valid reply.
  const std::vector<Case> cases = {
      {"invalid settings", [](ReceiverState& s) { s.persisted.config.name = ""; }, std::nullopt,
       "Name this computer using 1–80 characters."},
      {"no service", [](ReceiverState& s) { s.persisted.config.api_root = "https://127.0.0.1:1"; },
       std::nullopt, "Cannot reach Tidewell. Waiting for a connection."},
      {"refused", [](ReceiverState&) {}, Reply::json(500, "{}"), "Tidewell could not accept this request."},
      {"save fails", [this](ReceiverState&) { fail_saves = true; }, Reply::json(200, valid_pair_reply()),
       "Cannot write receiver settings."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(paired_state(/*approved=*/false));
    keep_token("cred-1", "token-1");
    with_state(c.change);
    if (c.reply) service.queue("POST", kPairingsPath, *c.reply);
    expect_refusal(invoke("begin_pairing"), c.sentence);
    EXPECT_FALSE(busy());
    // In every case the old entry, cred-1, survives and no new entry is left, even where a valid
    // token had already arrived.
    EXPECT_EQ(kept_accounts(), std::vector<std::string>{"cred-1"});
    fail_saves = false;
    EXPECT_EQ(on_disk().pairing->credential_id, "cred-1");
    EXPECT_EQ(with_state([](ReceiverState& s) { return s.credential_token; }), "token-1");
  }
}

TEST_F(ConnectionCommandTest, AChangeWhileTheServiceHoldsTheReplyDiscardsTheNewEntry) {
  const std::vector<std::pair<const char*, Change>> changes = {
      {"service address", [](ReceiverState& s) { s.persisted.config.api_root = "https://other.example"; }},
      {"pairing replaced", [](ReceiverState& s) { s.persisted.pairing->credential_id = "cred-2"; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    prepare(paired_state(/*approved=*/false));
    const std::string before = disk_text();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The service holds its reply until released, which opens a window to change the state while
    // the command waits.
    service.queue("POST", kPairingsPath, [released](const Request&) {
      released.wait();
      return Reply::json(200, valid_pair_reply());
    });
    // The count before the call lets the wait below stop on this request and not an earlier one.
    const std::size_t earlier = service.requests().size();
    auto answer = invoke_async("begin_pairing");
    ASSERT_TRUE(service.wait_for_requests(earlier + 1));
    EXPECT_TRUE(busy());
    // Changing the service address or the pairing's credential id mid-flight makes the arriving
    // reply stale, so the new token is discarded and the disk is left as it was.
    with_state(change);
    release.set_value();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    expect_refusal(answer.get(), "Receiver settings changed. Start pairing again.");
    EXPECT_FALSE(busy());
    EXPECT_EQ(kept_accounts(), std::vector<std::string>{});
    EXPECT_EQ(disk_text(), before);
  }
}

// ---- disconnect

TEST_F(ConnectionCommandTest, DisconnectForgetsEverythingWhenTheServiceAgreesOrNoLongerKnowsUs) {
  // A 200 means the service agreed; a 401 or 403 means it no longer knows the receiver. Either way
  // everything is forgotten locally.
  for (int status : {200, 401, 403}) {
    SCOPED_TRACE(status);
    prepare(paired_with_history());
    keep_token("cred-1", "token-1");
    with_state([](ReceiverState& s) { s.last_scan_result = model::ProjectScanResult{}; });
    service.queue("POST", kDisconnectPath, Reply::json(status, "{}"));
    expect_null(invoke("disconnect"));

    auto sent = service.requests_to("POST", kDisconnectPath);
    ASSERT_FALSE(sent.empty());
    // The disconnect request is authorized with the kept token and the stored device id.
    EXPECT_EQ(sent.back().header("Authorization"), "Bearer token-1");
    EXPECT_EQ(sent.back().header("X-Device-Id"), "dev-1");
    EXPECT_EQ(sent.back().body, "{}");

    const model::Persisted disk = on_disk();
    EXPECT_FALSE(disk.pairing);
    EXPECT_FALSE(disk.pending_claim);
    EXPECT_FALSE(disk.receipt);
    EXPECT_FALSE(disk.pending_report);
    EXPECT_FALSE(disk.last_agent_session);
    EXPECT_TRUE(disk.project_catalog.empty());
    EXPECT_FALSE(disk.project_catalog_scope);
    EXPECT_EQ(disk.project_catalog_sequence, 0u);
    EXPECT_TRUE(disk.config.paused);
    EXPECT_EQ(kept_accounts(), std::vector<std::string>{});
    // The in-memory persisted state equals what was written to disk.
    EXPECT_EQ(with_state([](ReceiverState& s) { return s.persisted; }), disk);
    with_state([](ReceiverState& s) {
      EXPECT_FALSE(s.credential_token);
      EXPECT_FALSE(s.last_scan_result);
      EXPECT_FALSE(s.busy);
      EXPECT_FALSE(s.view.pairing);
      EXPECT_EQ(s.view.connection, "Not paired");
      EXPECT_EQ(s.view.project_catalog, model::CatalogView{});
    });
  }
}

TEST_F(ConnectionCommandTest, DisconnectKeepsThePairingPausedWhenTheServiceCannotBeTold) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    const char* sentence;
  };
  // An unreachable service, a 404 whose error message is passed on, and a 500: the service was not
  // told, so the pairing is kept.
  const std::vector<Case> cases = {
      {"no service", std::nullopt, "Cannot reach Tidewell. Waiting for a connection."},
      {"404", Reply::json(404, R"({"error":{"message":"This receiver is unknown."}})"),
       "This receiver is unknown."},
      {"500", Reply::json(500, "{}"), "Tidewell could not accept this request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Persisted stored = paired_with_history();
    if (!c.reply) stored.config.api_root = "https://127.0.0.1:1";
    prepare(stored);
    keep_token("cred-1", "token-1");
    if (c.reply) service.queue("POST", kDisconnectPath, *c.reply);
    expect_refusal(invoke("disconnect"), c.sentence);

    // The only change saved is the pause.
    model::Persisted expected = stored;
    expected.config.paused = true;
    EXPECT_EQ(on_disk(), expected);
    EXPECT_FALSE(busy());
    EXPECT_EQ(kept_accounts(), std::vector<std::string>{"cred-1"});
    EXPECT_EQ(with_state([](ReceiverState& s) { return s.credential_token; }), "token-1");
    // Removes the kept entry so the next case starts clean.
    ASSERT_TRUE(storage::remove_pairing_credential(store, "cred-1").ok());
  }
}

TEST_F(ConnectionCommandTest, DisconnectSendsNothingForAPendingPairingOrOneWhoseTokenIsNotLoaded) {
  // A pending pairing is forgotten locally, and its keyring entry removed, with no request.
  prepare(paired_state(/*approved=*/false));
  keep_token("cred-1", "token-1");
  expect_null(invoke("disconnect"));
  EXPECT_FALSE(on_disk().pairing);
  EXPECT_EQ(kept_accounts(), std::vector<std::string>{});

  // Nothing paired: nothing to tell, but the pause is saved.
  model::Persisted unpaired = paired_state();
  unpaired.pairing.reset();
  prepare(unpaired);
  expect_null(invoke("disconnect"));
  EXPECT_TRUE(on_disk().config.paused);
  EXPECT_EQ(with_state([](ReceiverState& s) { return s.view.connection; }), "Not paired");

  prepare(paired_state());
  keep_token("cred-1", "token-1");
  // A stored pairing whose token is not loaded is refused, leaving disk and keyring as they were.
  with_state([](ReceiverState& s) { s.credential_token.reset(); });
  const std::string before = disk_text();
  expect_refusal(invoke("disconnect"), kCredentialUnavailable);
  EXPECT_EQ(disk_text(), before);
  EXPECT_EQ(kept_accounts(), std::vector<std::string>{"cred-1"});
  // The service's requests accumulate across prepare, so this shows none of the three disconnects
  // sent anything.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ConnectionCommandTest, AKeyringStoppedDuringTheRemovalHoldsUpNoOtherCommand) {
  prepare(paired_state(/*approved=*/false));
  keep_token("cred-1", "token-1");
  // A stopped keyring daemon cannot answer, so the removal of the keyring entry blocks.
  keyring->signal(SIGSTOP);
  auto disconnected = invoke_async("disconnect");
  // The local disconnect is visible, on screen and on disk, before the keyring answers.
  ASSERT_TRUE(eventually([](ReceiverState& s) { return s.view.connection == "Not paired"; }));
  EXPECT_FALSE(on_disk().pairing);

  // The removal waits for the keyring; the state lock is free meanwhile.
  EXPECT_EQ(disconnected.wait_for(0s), std::future_status::timeout);
  // Another command completes while disconnect waits, showing the keyring call is made without the
  // state lock held.
  expect_null(invoke("set_paused", {{"paused", true}}));
  EXPECT_EQ(with_state([](ReceiverState& s) { return s.view.connection; }), "Paired · paused");
  EXPECT_EQ(disconnected.wait_for(0s), std::future_status::timeout);

  // Once the keyring resumes, the removal finishes and disconnect answers.
  keyring->signal(SIGCONT);
  ASSERT_EQ(disconnected.wait_for(30s), std::future_status::ready);
  expect_null(disconnected.get());
  EXPECT_EQ(kept_accounts(), std::vector<std::string>{});
}

// ---- set_paused

TEST_F(ConnectionCommandTest, ResumingRefusesInOrderUntilTheReceiverCanTakeTasks) {
  // Row k makes refusal k and every later one apply, so each shows it comes first.
  const std::vector<std::pair<Change, const char*>> refusals = {
      {[](ReceiverState& s) { s.credential_token.reset(); }, kCredentialUnavailable},
      {[](ReceiverState& s) { s.view.loading_connection = true; },
       "The saved connection is still opening. Review the operating system's credential prompt."},
      {[](ReceiverState& s) { s.view.scanning_agents = true; },
       "Wait for agent detection to finish before resuming."},
      {[](ReceiverState& s) { s.view.scanning_projects = true; },
       "Wait for agent detection to finish before resuming."},
      {[](ReceiverState& s) {
         s.persisted.receipt = model::Receipt{"t1", "ct"};
       },
       "Wait for the previous task's status to be delivered before resuming."},
      {[](ReceiverState& s) { s.persisted.config.codex_model = std::string("bad\x01model"); },
       "Use a Codex model name of up to 200 bytes without control characters."},
      {[](ReceiverState& s) { s.persisted.pairing->device_id.reset(); }, "Pair this computer first."},
      {[](ReceiverState& s) { s.persisted.config.workspaces.clear(); },
       "Choose at least one project folder before receiving tasks."},
      {[](ReceiverState& s) { s.view.agents[0].auth_status = "sign_in_required"; },
       "Install and sign in to an agent, or choose its native executable in settings."},
  };
  model::Persisted stored = paired_state();
  stored.config.paused = true;
  prepare(stored);
  const std::string before = disk_text();
  const ReceiverState ready = with_state([](ReceiverState& s) { return s; });
  // Row k applies its own change and every later one, so its sentence appears only if that check
  // comes before all later ones: row 0 applies all nine changes and still expects the credential
  // refusal. Rows 2 and 3 share a sentence.
  for (std::size_t row = 0; row < refusals.size(); ++row) {
    SCOPED_TRACE(refusals[row].second);
    with_state([&](ReceiverState& s) {
      s = ready;
      s.force_heartbeat = false;
      for (std::size_t later = row; later < refusals.size(); ++later) refusals[later].first(s);
    });
    expect_refusal(invoke("set_paused", {{"paused", false}}), refusals[row].second);
    // A refused resume neither unpauses nor forces a heartbeat.
    EXPECT_FALSE(
        with_state([](ReceiverState& s) { return s.force_heartbeat || !s.persisted.config.paused; }));
  }
  EXPECT_EQ(disk_text(), before);

  // Not paired at all: the same sentence as a pending pairing.
  with_state([&](ReceiverState& s) {
    s = ready;
    s.persisted.pairing.reset();
  });
  expect_refusal(invoke("set_paused", {{"paused", false}}), "Pair this computer first.");

  // While an update installs, neither direction is taken.
  with_state([&](ReceiverState& s) {
    s = ready;
    s.update_installing = true;
  });
  expect_refusal(invoke("set_paused", {{"paused", false}}), kInstalling);
  expect_refusal(invoke("set_paused", {{"paused", true}}), kInstalling);
  EXPECT_EQ(disk_text(), before);
}

TEST_F(ConnectionCommandTest, ResumingAReadyReceiverSavesItAndForcesAHeartbeat) {
  model::Persisted stored = paired_state();
  stored.config.paused = true;
  prepare(stored);
  start_worker();
  // The first pass sends one heartbeat while paused, the baseline for the count below.
  run_pass();  // the first heartbeat, paused
  ASSERT_EQ(service.requests_to("POST", "/receiver/v1/heartbeat").size(), 1u);

  expect_null(invoke("set_paused", {{"paused", false}}));
  EXPECT_FALSE(on_disk().config.paused);
  with_state([](ReceiverState& s) {
    EXPECT_FALSE(s.persisted.config.paused);
    EXPECT_TRUE(s.force_heartbeat);
    EXPECT_EQ(s.view.connection, "Connecting");
  });
  // The forced heartbeat goes out on the next pass and reports paused as false.
  run_pass();
  auto heartbeats = service.requests_to("POST", "/receiver/v1/heartbeat");
  ASSERT_EQ(heartbeats.size(), 2u);
  EXPECT_NE(heartbeats[1].body.find(R"("paused":false)"), std::string::npos) << heartbeats[1].body;
}

TEST_F(ConnectionCommandTest, PausingIsSavedEvenWhenUnchangedAndNeedsNoPairing) {
  model::Persisted stored = model::default_persisted();
  prepare(stored);
  for (int round = 0; round < 2; ++round) {
    // Removing the file each round shows a pause is saved even when unchanged, as in round two,
    // where paused is already true.
    std::filesystem::remove(state_file());
    with_state([](ReceiverState& s) { s.force_heartbeat = false; });
    expect_null(invoke("set_paused", {{"paused", true}}));
    ASSERT_TRUE(std::filesystem::exists(state_file()));
    EXPECT_TRUE(on_disk().config.paused);
    with_state([](ReceiverState& s) {
      EXPECT_TRUE(s.force_heartbeat);
      EXPECT_EQ(s.view.connection, "Paired · paused");
    });
  }

  // A save that fails changes nothing.
  fail_saves = true;
  with_state([](ReceiverState& s) { s.force_heartbeat = false; });
  expect_refusal(invoke("set_paused", {{"paused", true}}), "Cannot write receiver settings.");
  EXPECT_FALSE(with_state([](ReceiverState& s) { return s.force_heartbeat; }));
}

}  // namespace
}  // namespace tidewell::app
