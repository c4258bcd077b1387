// The setup-guide and dashboard commands: through the desktop's own opener
// with a recording https handler, and with an opener the test holds.

#include "app/browser_commands.h"

#include <sys/wait.h>
#include <unistd.h>

#include "command_bodies_fixture.h"
#include "support/fake_agent/fake_agent_files.h"
#include "support/fake_agent/recording_desktop.h"
#include "web_dashboard/dashboard.h"

namespace tidewell::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kGuideRefusal = "Choose an available agent to open its setup guide.";

model::Persisted stored_with_root(const std::string& api_root) {
  model::Persisted stored = model::default_persisted();
  stored.config.api_root = api_root;
  return stored;
}

// A desktop of the test's own whose https handler records its argument.
class BrowserDesktop : public CommandBodiesFixture {
 protected:
  // Invokes the command in a child process on the private desktop (GIO
  // reads the desktop's folders once per process); the address the handler
  // got, or "" when none was opened, and the answer.
  std::pair<std::string, std::string> open(const std::string& api_root, std::string_view name,
                                           const model::JsonValue& arguments = model::JsonValue::object()) {
    fs::remove(desktop.record());
    fs::remove(temp / "answer");
    build(stored_with_root(api_root));
    pid_t child = ::fork();
    if (child == 0) {
      desktop.enter();
      testing::write_whole_file(temp / "answer", call(name, arguments));
      for (auto& task : tasks) task.join();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string answer = testing::read_whole_file(temp / "answer");
    std::string opened;
    if (answer == "null") {
      auto record = testing::read_agent_record(desktop.record());
      if (record && record->args.size() == 2) opened = record->args[1];
    } else {
      EXPECT_FALSE(fs::exists(desktop.record()));
    }
    return {opened, answer};
  }

  testing::RecordingDesktop desktop{temp / "desktop", true};
};

TEST_F(BrowserDesktop, TheDashboardOfTheStoredServerOpensInTheDefaultBrowser) {
  using Opened = std::pair<std::string, std::string>;
  EXPECT_EQ(open("https://h.test:8443/api/", "open_web_dashboard"),
            Opened("https://h.test:8443/account.html#computers", "null"));
  EXPECT_EQ(open("https://h.test:443/", "open_web_dashboard"),
            Opened("https://h.test/account.html#computers", "null"));
  for (const char* api_root : {"http://h", ""}) {
    EXPECT_EQ(open(api_root, "open_web_dashboard"), Opened("", refused(web_dashboard::kNoValidServer)))
        << api_root;
  }
  EXPECT_EQ(open("https://h.test", "open_agent_setup", {{"agent", "codex"}}),
            Opened("https://developers.openai.com/codex/cli", "null"));
}

// An opener the test holds: an address holding `hanging` waits until
// `release`.
class HeldOpener : public CommandBodiesFixture {
 protected:
  void SetUp() override {
    build(stored_with_root("https://h.test"));
    context().open_address = [this](const std::string& address) {
      std::unique_lock lock(mutex);
      opened.push_back(address);
      ++running;
      changed.wait(lock,
                   [&] { return released || hanging.empty() || address.find(hanging) == std::string::npos; });
      --running;
      changed.notify_all();
      return true;
    };
  }
  // A hung open outlives its command: it ends before the test's state goes.
  void TearDown() override {
    release();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return running == 0; });
  }

  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  std::vector<std::string> opens() {
    std::lock_guard lock(mutex);
    return opened;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> opened;
  std::string hanging;
  bool released = false;
  int running = 0;
};

TEST_F(HeldOpener, AnOtherAgentTextIsRefusedBeforeAnyOpen) {
  for (const char* agent : {"Codex", " codex", "codex ", "", "agy"}) {
    EXPECT_EQ(call("open_agent_setup", {{"agent", agent}}), refused(kGuideRefusal)) << agent;
  }
  EXPECT_TRUE(opens().empty());
}

TEST_F(HeldOpener, AHungOpenFailsAtTheLimitAndTheNextWaitsBehindItWithinItsOwn) {
  const std::string failed = refused(web_dashboard::kCouldNotOpen);
  const std::string address = "https://h.test/account.html#computers";
  hanging = "h.test";
  context().open_limit = 200ms;
  EXPECT_EQ(call("open_web_dashboard"), failed);
  EXPECT_EQ(call("open_web_dashboard"), failed);
  EXPECT_EQ(opens(), std::vector<std::string>{address});  // the second never got the permit

  // The hung open ends and gives its permit back.
  release();
  context().open_limit = 1min;
  EXPECT_EQ(call("open_web_dashboard"), "null");
  EXPECT_EQ(opens(), (std::vector<std::string>{address, address}));
}

TEST_F(HeldOpener, AHungGuideFailsAtTheLimitWithoutDelayingTheDashboard) {
  const std::string failed = refused(kCouldNotOpenGuide);
  hanging = "openai.com";
  context().open_limit = 200ms;
  EXPECT_EQ(call("open_agent_setup", {{"agent", "codex"}}), failed);
  EXPECT_EQ(call("open_agent_setup", {{"agent", "claude"}}), failed);
  EXPECT_EQ(opens().size(), 1u);

  // The guide still hangs; the dashboard has a permit of its own.
  context().open_limit = 1min;
  EXPECT_EQ(call("open_web_dashboard"), "null");
  EXPECT_EQ(opens().back(), "https://h.test/account.html#computers");
}

}  // namespace
}  // namespace tidewell::app
