/*
 * Tests the agent setup-guide helpers. One is the lookup that maps an exact agent name to its
 * guide address or to a refusal text. The other is the opener that hands an address to the
 * desktop. The desktop tests fork a child that enters a recording desktop kept in a temporary
 * folder, runs the opener there and exits with the outcome as its status, so the test process
 * never touches its own desktop. The last test injects an open function and a one-slot semaphore
 * to show that openings never overlap, even after a caller gave up.
 */
#include "agent_setup/setup_guides.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "support/fake_agent/fake_agent_files.h"
#include "support/fake_agent/recording_desktop.h"
#include "support/temp_folder/temp_folder.h"

namespace tidewell::agent_setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SetupGuides, EachAgentNameHasItsGuideAndNothingElseDoes) {
  EXPECT_EQ(*unknown_agent_setup_error("codex"), "https://developers.openai.com/codex/cli");
  EXPECT_EQ(*unknown_agent_setup_error("claude"), "https://code.claude.com/docs/en/setup");
  EXPECT_EQ(*unknown_agent_setup_error("antigravity"),
            "https://antigravity.google/docs/getting-started?tab=cli");
  // The lookup is exact: different case, a trailing space, the empty name and an unlisted name all
  // get the same refusal text.
  for (std::string name : {"Codex", "codex ", "", "agy"}) {
    auto guide = unknown_agent_setup_error(name);
    ASSERT_FALSE(guide) << name;
    EXPECT_EQ(guide.error(), "Choose an available agent to open its setup guide.");
  }
}

// Opens an address on a desktop of the test's own, in a child process.
class PrivateDesktop : public ::testing::Test {
 protected:
  // Returns the GuideOpening value the child exits with, cast to int. Returns -1 when fork fails,
  // waitpid fails or the child did not exit normally.
  int open_in_child(const std::string& address, bool with_handler) {
    testing::RecordingDesktop desktop(temp.path(), with_handler);
    pid_t child = ::fork();
    if (child == 0) {
      // Only the child enters the recording desktop, so the test process keeps its own
      // environment; _exit then skips the exit handlers and test teardown copied into the child.
      desktop.enter();
      ::_exit(static_cast<int>(open_agent_setup_guide(address, 60s)));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  testing::TempFolder temp;
};

TEST_F(PrivateDesktop, TheDefaultHandlerGetsTheExactAddress) {
  for (std::string agent : {"codex", "claude", "antigravity"}) {
    std::string address = *unknown_agent_setup_error(agent);
    // Removes the previous agent's record, so a missing write shows up instead of an old record
    // being read.
    fs::remove(temp / "record");
    ASSERT_EQ(open_in_child(address, true), static_cast<int>(GuideOpening::opened)) << agent;
    auto record = testing::read_agent_record(temp / "record");
    ASSERT_TRUE(record) << agent;
    // The recording desktop's handler is the fake agent, so the record holds that program and then
    // the address, unchanged.
    EXPECT_EQ(record->args, (std::vector<std::string>{TIDEWELL_FAKE_AGENT, address}));
  }
}

TEST_F(PrivateDesktop, WithoutAHandlerTheGuideIsNotOpened) {
  EXPECT_EQ(open_in_child(*unknown_agent_setup_error("codex"), false),
            static_cast<int>(GuideOpening::not_opened));
}

TEST(SetupGuideOpening, OneOpeningAtATimeEvenAfterItsCallerGaveUp) {
  GuideOpener opener;
  opener.lock = std::make_shared<kit::Semaphore>(1);
  std::promise<void> release_first;
  std::shared_future<void> first_released = release_first.get_future().share();
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<int> calls = 0;
  opener.open = [&](const std::string& address) {
    int now = ++running;
    most = std::max(most.load(), now);
    ++calls;
    if (address == "first") first_released.wait();
    --running;
    return address != "refused";
  };

  // "first" blocks inside open until released, so its caller gives up after 200ms while the
  // opening keeps the slot. "second" then times out waiting for the slot and never reaches open,
  // which is why only one call is counted.
  EXPECT_EQ(open_agent_setup_guide("first", 200ms, opener), GuideOpening::timed_out);
  EXPECT_EQ(open_agent_setup_guide("second", 200ms, opener), GuideOpening::timed_out);
  EXPECT_EQ(calls.load(), 1);

  // This caller waits up to 60s; it is still blocked after 100ms, and its open runs only once
  // "first" is released.
  auto waiting = std::async(std::launch::async, [&] { return open_agent_setup_guide("third", 60s, opener); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(calls.load(), 1);
  release_first.set_value();
  EXPECT_EQ(waiting.get(), GuideOpening::opened);
  EXPECT_EQ(open_agent_setup_guide("refused", 60s, opener), GuideOpening::not_opened);
  // A peak of 1 shows no two opens ran at once; one available slot shows every slot came back,
  // including those of the callers that timed out.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(opener.lock->available(), 1u);

  // An open that throws maps to failed and still gives back the slot.
  opener.open = [](const std::string&) -> bool { throw std::runtime_error("lost"); };
  EXPECT_EQ(open_agent_setup_guide("any", 60s, opener), GuideOpening::failed);
  EXPECT_EQ(opener.lock->available(), 1u);
}

}  // namespace
}  // namespace tidewell::agent_setup
