// Downloading, verifying and installing the pending update, with the stand-in
// program file of the fixture.

#include "updates/update_install.h"

#include <gtest/gtest.h>

#include "support/test_service/exchange.h"
#include "update_fixture.h"
#include "updates/update_check.h"
#include "updates/updater.h"

namespace tidewell::updates {
namespace {

using testing::Reply;

class UpdateInstallTest : public UpdateFixture {
 protected:
  // Old content, the original mode, no file left beside the program, no restart, and no exit
  // allowed.
  void expect_program_untouched(const std::string& what) {
    EXPECT_EQ(testing::read_whole_file(program()), old_program) << what;
    EXPECT_EQ(file_mode(program()), 0751u) << what;
    EXPECT_EQ(folder_entries(app_folder()), std::vector<std::string>{"tidewell-receiver"}) << what;
    EXPECT_EQ(restarts, 0) << what;
    EXPECT_FALSE(shutdown.exit_allowed) << what;
  }
};

TEST_F(UpdateInstallTest, PutsExactlyTheSignedBytesInPlaceKeepingTheModeAndRestarts) {
  for (const bool legacy : {false, true}) {
    // `legacy` picks the signature form that key.sign produces; both forms have to install.
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // A fresh start of the stand-in program.
    testing::write_whole_file(program(), old_program);
    // The loop installs twice in one fixture, so each pass puts back the old program, the counters
    // and the installing flag.
    restarts = 0;
    shutdown.exit_allowed = false;
    change_state([](worker::ReceiverState& s) { s.update_installing = false; });
    // A package of exactly package_limit bytes is accepted; the limit cases below show that one
    // byte over is refused.
    context->settings.limits.package_limit = new_program.size();  // exactly the limit is fine
    // The trusted comment carries tab-separated fields; its version field, v-prefixed, still
    // yields the available version 0.1.11.
    offer(new_program, key.sign(new_program, "timestamp:1\tversion:v0.1.11\tfile:tidewell-receiver", legacy));
    ASSERT_TRUE(run_update_check(*context));

    // false asks for the person's installation rather than the automatic one.
    auto installed = install_pending_update(*context, false);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
    EXPECT_EQ(file_mode(program()), 0751u);
    EXPECT_EQ(folder_entries(app_folder()), std::vector<std::string>{"tidewell-receiver"});
    EXPECT_EQ(restarts, 1);
    // After a successful install, exit is allowed, the restart has run once, and the status stays
    // at installing.
    EXPECT_TRUE(shutdown.exit_allowed);
    EXPECT_TRUE(installing());
    EXPECT_EQ(status().phase, "installing");
    EXPECT_EQ(status().message, "Installing the verified update. The receiver will restart shortly.");
    EXPECT_EQ(status().available_version, "0.1.11");
  }
  const auto downloads = service.requests_to("GET", kPackagePath);
  // One download per pass; the package request sends no Accept header, unlike the manifest
  // request.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_FALSE(downloads[0].header("Accept"));
}

TEST_F(UpdateInstallTest, EveryFailureShowsItsSentenceKeepsTheProgramAndAllowsATry) {
  const MinisignKey other_key;
  const std::string signature = key.sign(new_program, "version:0.1.11");
  std::string flipped = new_program;
  // Flips the low bit of the middle byte, so the bytes no longer match the signature.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string script = "#!/bin/sh\necho not a program\n";
  constexpr std::string_view kTooLarge = "The update package is too large. Nothing was installed.";

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string_view message;
  };
  const Case cases[] = {
      {"another key", [&] { offer(new_program, other_key.sign(new_program, "version:0.1.11")); },
       kSignatureRefused},
      {"a flipped byte", [&] { offer(flipped, signature); }, kSignatureRefused},
      {"no version field", [&] { offer(new_program, key.sign(new_program, "timestamp:1\tfile:receiver")); },
       kSignatureRefused},
      {"an older release offered as newer",
       [&] { offer(new_program, key.sign(new_program, "version:0.1.9")); }, kSignatureRefused},
      {"a trusted comment changed after signing",
       [&] {
         // The signature is made over a 0.1.9 comment, and the comment is then replaced with
         // 0.1.11; the signature no longer verifies.
         offer(new_program, with_trusted_comment(key.sign(new_program, "version:0.1.9"), "version:0.1.11"));
       },
       kSignatureRefused},
      {"a second version field naming another release",
       [&] { offer(new_program, key.sign(new_program, "version:0.1.11\tversion:0.1.9")); },
       kSignatureRefused},
      {"bad base64", [&] { offer(new_program, "not base64!"); }, kSignatureRefused},
      {"a signed script", [&] { offer(script, key.sign(script, "version:0.1.11")); }, kCannotCheck},
      {"a cut-off body",
       [&] {
         offer(new_program, signature);
         // The body ends after 1000 bytes.
         serve_package(Reply::cut_off(200, new_program, 1000));
       },
       "The update download was interrupted. Nothing was installed."},
      {"a redirect",
       [&] {
         offer(new_program, signature);
         serve_package(Reply::redirect(service.root() + "/receiver-updates/elsewhere"));
       },
       "The update download is unavailable. Try checking again later."},
      {"declared one byte over the limit",
       [&] {
         offer(new_program, signature);
         context->settings.limits.package_limit = new_program.size() - 1;
         // No body bytes are sent, so only the declared length can cause the refusal.
         serve_package(Reply::stalled(200, new_program, 0));  // refused on the headers alone
       },
       kTooLarge},
      {"streamed one byte over the limit",
       [&] {
         offer(new_program, signature);
         context->settings.limits.package_limit = new_program.size() - 1;
         serve_package(Reply::chunked(200, new_program));
       },
       kTooLarge},
      {"a failing write",
       [&] {
         offer(new_program, signature);
         // The failing step comes from FailingFileOps, the file operations the context installs
         // with.
         files.fail_write = true;
       },
       kCannotInstall},
      {"a failing flush",
       [&] {
         offer(new_program, signature);
         files.fail_sync = true;
       },
       kCannotInstall},
      {"a failing rename",
       [&] {
         offer(new_program, signature);
         files.fail_rename = true;
       },
       kCannotInstall},
  };
  for (const Case& c : cases) {
    // Each case starts with no failing file step and the default limits, since earlier cases
    // changed both.
    files.fail_write = files.fail_sync = files.fail_rename = false;
    context->settings.limits = {};
    c.arrange();
    ASSERT_TRUE(run_update_check(*context)) << c.name;
    ASSERT_EQ(status().phase, "available") << c.name;

    auto installed = install_pending_update(*context, false);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error(), c.message) << c.name;
    const model::UpdateStatus s = status();
    EXPECT_EQ(s.phase, "error") << c.name;
    EXPECT_EQ(s.message, c.message) << c.name;
    EXPECT_EQ(s.available_version, "0.1.11") << c.name;
    EXPECT_FALSE(installing()) << c.name;
    // The pending update survives every failure, so a later try can install it.
    EXPECT_TRUE(service_state.pending_update) << c.name;
    expect_program_untouched(c.name);
  }
  EXPECT_TRUE(service.requests_to("GET", "/receiver-updates/elsewhere").empty());

  // The automatic installation leaves an error alone; the person's tries again.
  files.fail_rename = false;
  // The automatic pass returns success yet leaves the error phase as it is; only the person's call
  // retries, and with the rename working it replaces the program.
  ASSERT_TRUE(install_pending_update(*context, true));
  EXPECT_EQ(status().phase, "error");
  ASSERT_TRUE(install_pending_update(*context, false));
  EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
}

TEST_F(UpdateInstallTest, TheAddressIsCheckedAgainBeforeTheDownload) {
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  ASSERT_TRUE(run_update_check(*context));
  // The service moved since the check: the kept address is no longer its own.
  settings_origin_port(static_cast<std::uint16_t>(service.port() + 1));

  auto installed = install_pending_update(*context, false);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The update download address is not trusted. Nothing was installed.");
  EXPECT_EQ(status().phase, "error");
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
  expect_program_untouched("untrusted address");
}

TEST_F(UpdateInstallTest, TheInstallationVerifiesThePackageItWritesAgain) {
  const UpdateRecord release{"0.1.11", *model::parse_url(package_url()), key.sign(new_program, "version:0.1.11")};
  std::string flipped = new_program;
  flipped[flipped.size() / 2] ^= 0x01;
  // Called directly with bytes that differ from the signed ones: it refuses with the signature
  // error and leaves the program unchanged.
  auto installed = install_package(flipped, release, key.public_key(), program(), files);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), UpdaterError::signature);
  expect_program_untouched("a flipped byte");

  ASSERT_TRUE(install_package(new_program, release, key.public_key(), program(), files));
  EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
}

TEST_F(UpdateInstallTest, AQuitOrAutomaticUpdatesTurnedOffDuringTheDownloadDefersTheInstallation) {
  const std::string signature = key.sign(new_program, "version:0.1.11");
  const std::pair<const char*, std::function<void()>> events[] = {
      {"quit", [&] { shutdown.exit_requested = true; }},
      {"automatic updates off",
       [&] { change_state([](worker::ReceiverState& s) { s.persisted.config.automatic_updates = false; }); }},
  };
  for (const auto& [name, event] : events) {
    SCOPED_TRACE(name);
    shutdown.exit_requested = false;
    change_state([](worker::ReceiverState& s) { s.persisted.config.automatic_updates = true; });
    offer(new_program, signature);
    ASSERT_TRUE(run_update_check(*context));
    // The event fires inside the package handler, that is, during the download; the init-capture
    // copies the std::function so the handler does not depend on the loop's binding.
    service.handle("GET", kPackagePath, [&, event = event](const testing::Request&) {
      event();
      return Reply::json(200, new_program);
    });

    // An automatic installation interrupted this way still returns success and keeps the release
    // available with the deferred sentence.
    ASSERT_TRUE(install_pending_update(*context, true));
    const model::UpdateStatus s = status();
    EXPECT_EQ(s.phase, "available");
    EXPECT_EQ(s.message, kDeferredMessage);
    EXPECT_EQ(s.available_version, "0.1.11");
    EXPECT_FALSE(installing());
    expect_program_untouched(name);
  }
}

TEST_F(UpdateInstallTest, NothingToInstallAndRefusalsLeaveTheStatusAlone) {
  // No pending update: nothing to do, the status not even looked at.
  {
    // The state mutex is held across the call; with nothing pending the call returns without
    // locking it, or it would block here.
    std::lock_guard held(shared->mutex);
    ASSERT_TRUE(install_pending_update(*context, false));
  }
  offer(new_program, key.sign(new_program, "version:0.1.11"));
  ASSERT_TRUE(run_update_check(*context));
  const model::UpdateStatus before = status();

  struct Case {
    const char* name;
    std::function<void(worker::ReceiverState&)> arrange;
    bool automatic;
    bool stopping;
    const char* refusal;
  };
  // The order gives the precedence: stopping beats automatic updates being off, which beats busy;
  // automatic only matters for the first two rows.
  const Case cases[] = {
      {"stopping, also when busy and automatic updates are off",
       [](worker::ReceiverState& s) {
         s.busy = true;
         s.persisted.config.automatic_updates = false;
       },
       true, true, "The receiver is stopping. Check for updates after restarting it."},
      {"automatic updates off, also when busy",
       [](worker::ReceiverState& s) {
         s.busy = true;
         s.persisted.config.automatic_updates = false;
       },
       true, false, "Automatic updates are turned off."},
      {"busy", [](worker::ReceiverState& s) { s.busy = true; }, false, false,
       "Wait for the current task, connection request, or result delivery before installing an update."},
  };
  for (const Case& c : cases) {
    change_state([&](worker::ReceiverState& s) {
      s.busy = false;
      s.persisted.config.automatic_updates = true;
      c.arrange(s);
    });
    shutdown.exit_requested = c.stopping;
    auto refused = install_pending_update(*context, c.automatic);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), c.refusal) << c.name;
    EXPECT_EQ(status(), before) << c.name;
    EXPECT_FALSE(installing()) << c.name;
  }
  // Checked last, with every other condition clear: a held operation lock also refuses, and no row
  // ever downloaded.
  std::lock_guard held(service_state.operation);
  auto refused = install_pending_update(*context, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "An update operation is already running.");
  EXPECT_TRUE(service.requests_to("GET", kPackagePath).empty());
  expect_program_untouched("after refusals");
}

}  // namespace
}  // namespace tidewell::updates
