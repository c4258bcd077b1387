// Start at sign-in through the command, in a configuration folder of the
// test's own.

#include "app/sign_in_command.h"

#include "command_bodies_fixture.h"
#include "platform/autostart.h"
#include "updates/update_status.h"

namespace tidewell::app {
namespace {

namespace fs = std::filesystem;

// A default state, an autostart entry path under the test's own temp config folder, and a program
// temp/bin/receiver with --background. With these the command writes a real entry file.
class SetAutostart : public CommandBodiesFixture {
 protected:
  void SetUp() override {
    build(model::default_persisted());
    context().autostart_entry = entry();
    context().autostart_program =
        platform::AutostartProgram{"Tidewell Receiver", temp / "bin/receiver", {"--background"}};
  }

  // Sends {"enabled": enabled} and returns the dispatcher's answer text.
  std::string set(bool enabled) { return call("set_autostart", {{"enabled", enabled}}); }
  // What the next state read answers for `autostart`.
  bool enabled() { return platform::autostart_enabled(entry()).value(); }
  fs::path entry() const { return temp / "config/autostart/com.brenvik.tidewell.reciever.desktop"; }
};

// Switching on twice, then off twice, answers null each time. On writes an entry, and off removes
// the file.
TEST_F(SetAutostart, OnTwiceThenOffTwiceAnswerNull) {
  EXPECT_EQ(set(true), "null");
  EXPECT_EQ(set(true), "null");
  EXPECT_TRUE(enabled());
  EXPECT_EQ(platform::autostart_exec_value(*context().autostart_program).value(),
            (temp / "bin/receiver").native() + " --background");
  EXPECT_EQ(set(false), "null");
  EXPECT_EQ(set(false), "null");
  EXPECT_FALSE(enabled());
  EXPECT_FALSE(fs::exists(entry()));
}

// During an update, both directions refuse whether the entry is absent or present, and an existing
// entry keeps its exact bytes.
TEST_F(SetAutostart, DuringAnUpdateBothDirectionsRefuseAndTheEntryStaysAsItWas) {
  with_state([](worker::ReceiverState& s) { s.update_installing = true; });
  const std::string update = refused(updates::kInstallingRefusal);
  EXPECT_EQ(set(true), update);
  EXPECT_FALSE(fs::exists(entry()));

  with_state([](worker::ReceiverState& s) { s.update_installing = false; });
  ASSERT_EQ(set(true), "null");
  const std::string written = testing::read_whole_file(entry());
  with_state([](worker::ReceiverState& s) { s.update_installing = true; });
  EXPECT_EQ(set(false), update);
  EXPECT_EQ(set(true), update);
  EXPECT_EQ(testing::read_whole_file(entry()), written);
}

TEST_F(SetAutostart, AProgramPathTheDesktopCannotStartFailsTheSwitch) {
  const std::string cannot = refused(kCannotChangeSignIn);
  // A newline inside the program path is refused with kCannotChangeSignIn, and no entry is
  // written.
  context().autostart_program->program = temp / "line\nbreak/receiver";
  EXPECT_EQ(set(true), cannot);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(enabled());

  // Nowhere to keep the entry: on and off both fail.
  context().autostart_entry.reset();
  EXPECT_EQ(set(true), cannot);
  EXPECT_EQ(set(false), cannot);
}

}  // namespace
}  // namespace tidewell::app
