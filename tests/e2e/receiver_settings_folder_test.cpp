// The receiver's settings folder as the real program finds it at its start.

#include "receiver_desktop.h"

namespace tidewell::e2e {
namespace {

using testing::ChildProcess;

using ReceiverSettingsFolderTest = ReceiverDesktopTest;

// A receiver killed between writing the state file's temporary copy and
// moving it left the copy behind; the next start removes it and nothing else.
TEST_F(ReceiverSettingsFolderTest, TheStartRemovesTheCopiesOfCutSaves) {
  store_unpaused();
  const std::filesystem::path folder = state_file().parent_path();
  const std::string state = testing::read_whole_file(state_file());
  testing::write_whole_file(folder / ".tmpQ7x2Lk", state);
  testing::write_whole_file(folder / "notes.txt", "kept");

  ChildProcess receiver = launch();
  ASSERT_TRUE(windows_become(one_shown));
  ASSERT_TRUE(window.wait_for_control("Create pairing code"));
  EXPECT_EQ(testing::folder_entries(folder),
            (std::vector<std::string>{"notes.txt", "receiver.json", "receiver.lock", "receiver.socket"}));
  EXPECT_EQ(testing::read_whole_file(state_file()), state);
  EXPECT_TRUE(receiver.running());
}

}  // namespace
}  // namespace tidewell::e2e
