// The update check against the loopback test service.

#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "support/test_service/exchange.h"
#include "update_fixture.h"

namespace tidewell::updates {
namespace {

using testing::Reply;

// Expected when the manifest parses as JSON but the check refuses its content: a repeated key, a
// "name" field beside "version", or platforms that name only windows-x86_64.
constexpr std::string_view kUnreadable =
    "The update could not be downloaded or checked. Check your connection and try again later.";
// Expected when the body is not JSON, or when its size passes 262144 bytes, whether that size is
// declared, declared with no body sent, or streamed in chunks.
constexpr std::string_view kInvalid = "The update information is invalid. Nothing was installed.";

// Adds two helpers to the fixture: sized manifests for the limit cases, and a check that starts
// from an offered release, so each case shows what a later answer clears.
class UpdateCheckTest : public UpdateFixture {
 protected:
  // A manifest text of exactly `size` bytes offering nothing newer.
  static std::string manifest_of_size(std::size_t size) {
    // Version 0.1.9 is older than the receiver's 0.1.10, so any manifest built here that parses
    // counts as up to date; the prefix leaves the notes string open for the filler.
    std::string text = R"({"version":"0.1.9","url":"https://h.example/a","signature":"s","notes":")";
    // The filler makes prefix plus filler plus the two closing bytes `"}` exactly `size`; for 200
    // that is 200 minus the prefix length minus 2 bytes of 'x'. `size` must be at least the prefix
    // length plus 2.
    text.append(size - text.size() - 2, 'x');
    return text + "\"}";
  }

  // Runs a check that finds 0.1.11 first, then one answered with `reply`.
  model::UpdateStatus check_after_an_offer(Reply reply) {
    // The first check records 0.1.11 as available and keeps a pending update, so a second check
    // that turns the manifest away must clear both.
    offer(new_program, key.sign(new_program, "version:0.1.11"));
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void and this one returns the status.
    EXPECT_TRUE(run_update_check(*context));
    EXPECT_EQ(status().phase, "available");
    // Replaces the manifest route; the reply is captured by value so the handler does not refer to
    // this call's parameter.
    service.handle("GET", kManifestPath, [reply](const testing::Request&) { return reply; });
    EXPECT_TRUE(run_update_check(*context));
    return status();
  }
};

// A state built from the default persisted settings has nothing pending, and the installing flag
// starts off.
TEST(UpdateStatus, AReceiverStartsIdleWithItsOwnVersionAndNothingAvailable) {
  const worker::ReceiverState state = worker::make_receiver_state(model::default_persisted());
  EXPECT_EQ(state.view.update, (model::UpdateStatus{"idle", "0.1.10", std::nullopt,
                                                    "Updates are checked automatically when enabled."}));
  EXPECT_FALSE(state.update_installing);
}

TEST_F(UpdateCheckTest, ANewerSignedReleaseIsAvailable) {
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  ASSERT_TRUE(run_update_check(*context));
  const model::UpdateStatus s = status();
  EXPECT_EQ(s.phase, "available");
  EXPECT_EQ(s.available_version, "0.1.11");
  EXPECT_EQ(s.current_version, "0.1.10");
  EXPECT_EQ(
      s.message,
      "A signed update is available. It will install when the receiver is idle and all task results have "
      "been delivered.");
  // The check keeps the offered release as the pending update, with the package address taken from
  // the manifest.
  ASSERT_TRUE(service_state.pending_update);
  EXPECT_EQ(service_state.pending_update->url.href(), package_url());

  // One manifest request carrying Accept: application/json, and no package request: a check never
  // downloads.
  const auto sent = service.requests_to("GET", kManifestPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());

  // With automatic updates off the sentence asks the person.
  change_state([](worker::ReceiverState& s) { s.persisted.config.automatic_updates = false; });
  ASSERT_TRUE(run_update_check(*context));
  EXPECT_EQ(status().message,
            "An update is available. Install it when you are ready; the receiver will restart.");
}

TEST_F(UpdateCheckTest, EachOutcomeShowsItsPhaseAndSentenceAndOnlyAnOfferKeepsAPendingUpdate) {
  // The cut-off row serves `offered`, a manifest that would otherwise be an offer, so its only
  // fault is the body ending after 10 bytes.
  const std::string entry = R"({"url":")" + package_url() + R"(","signature":"c2ln"})";
  const std::string offered = R"({"version":"0.1.11","platforms":{"linux-x86_64":)" + entry + "}}";
  struct Case {
    const char* name;
    Reply reply;
    const char* phase;
    std::string_view message;
  };
  // 262144 bytes is the largest manifest accepted and 262145 the first refused. "v0.1.10" matches
  // the current 0.1.10 despite its leading v. The redirect row shows that a 301 reads as an
  // unavailable service.
  const Case cases[] = {
      {"204", Reply::json(204, ""), "upToDate", kUpToDateMessage},
      {"same version with v",
       Reply::json(200, R"({"version":"v0.1.10","url":"https://h.example/a","signature":"s"})"), "upToDate",
       kUpToDateMessage},
      {"older", Reply::json(200, manifest_of_size(200)), "upToDate", kUpToDateMessage},
      {"largest manifest", Reply::json(200, manifest_of_size(262144)), "upToDate", kUpToDateMessage},
      {"largest manifest chunked", Reply::chunked(200, manifest_of_size(262144)), "upToDate",
       kUpToDateMessage},
      {"declared one byte over", Reply::json(200, manifest_of_size(262145)), "error", kInvalid},
      {"declared over, nothing sent", Reply::stalled(200, manifest_of_size(262145), 0), "error", kInvalid},
      {"streamed one byte over", Reply::chunked(200, manifest_of_size(262145)), "error", kInvalid},
      {"not JSON", Reply::json(200, "version: 0.1.11"), "error", kInvalid},
      {"repeated key", Reply::json(200, R"({"version":"0.1.11","version":"0.1.11"})"), "error", kUnreadable},
      {"name beside version", Reply::json(200, R"({"name":"0.1.11","version":"0.1.11"})"), "error",
       kUnreadable},
      {"only windows",
       Reply::json(200, R"({"version":"0.1.11","url":")" + package_url() +
                            R"(","signature":"s","platforms":{"windows-x86_64":)" + entry + "}}"),
       "error", kUnreadable},
      {"untrusted address",
       Reply::json(200,
                   R"({"version":"0.1.11","url":"https://127.0.0.1:1/receiver-updates/p","signature":"s"})"),
       "error", "The update download address is not trusted. Nothing was installed."},
      {"redirect", Reply::redirect(service.root() + "/receiver-updates/other.json", 301), "error",
       "The update service is unavailable. Try checking again later."},
      {"server error", Reply::json(500, "{}"), "error",
       "The update service is unavailable. Try checking again later."},
      {"cut off", Reply::cut_off(200, offered, 10), "error",
       "The update check was interrupted. Try checking again later."},
  };
  // Every row starts from a fresh offer, so the last three expectations prove that any answer
  // other than an offer drops the available version and the pending update and starts no
  // installation.
  for (const Case& c : cases) {
    const model::UpdateStatus s = check_after_an_offer(c.reply);
    EXPECT_EQ(s.phase, c.phase) << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.available_version, std::nullopt) << c.name;
    EXPECT_FALSE(service_state.pending_update) << c.name;
    EXPECT_FALSE(installing()) << c.name;
  }
  // The redirect target was never requested, so the check does not follow redirects.
  EXPECT_TRUE(service.requests_to("GET", "/receiver-updates/other.json").empty());
}

TEST_F(UpdateCheckTest, AnUnreachableServiceIsACompletedCheckWithItsSentence) {
  // Nothing of the test service listens on loopback port 1, so the connection fails; the check
  // still returns success and reports the failure only through the status.
  settings_origin_port(1);
  ASSERT_TRUE(run_update_check(*context));
  EXPECT_EQ(status().phase, "error");
  EXPECT_EQ(status().message,
            "The update service could not be reached. Check your connection and try again later.");
}

TEST_F(UpdateCheckTest, RefusalsChangeNothing) {
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  ASSERT_TRUE(run_update_check(*context));
  const model::UpdateStatus before = status();
  {
    // Held on this thread, so the check has to return its refusal rather than wait for the lock,
    // or the test would never get past it.
    std::lock_guard held(service_state.operation);
    auto refused = run_update_check(*context);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "An update operation is already running.");
  }
  change_state([](worker::ReceiverState& s) { s.update_installing = true; });
  auto installing = run_update_check(*context);
  ASSERT_FALSE(installing);
  EXPECT_EQ(installing.error(), "An application update is installing. Wait for the receiver to restart.");
  change_state([](worker::ReceiverState& s) { s.update_installing = false; });
  shutdown.exit_requested = true;
  auto stopping = run_update_check(*context);
  ASSERT_FALSE(stopping);
  EXPECT_EQ(stopping.error(), "The receiver is stopping.");
  // None of the three refusals touched the status or sent a request; the one manifest request is
  // the first check's.
  EXPECT_EQ(status(), before);
  EXPECT_EQ(service.requests_to("GET", kManifestPath).size(), 1u);
}

}  // namespace
}  // namespace tidewell::updates
