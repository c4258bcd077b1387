// The window's two update commands through the dispatcher, against the
// loopback update service with real signing keys.

#include <gtest/gtest.h>

#include <future>

#include "app/receiver_commands.h"
#include "kit/clock.h"
#include "support/folder_dialog/scripted_folder_dialog.h"
#include "update_fixture.h"

namespace tidewell::app {
namespace {

using namespace std::chrono_literals;
using tidewell::testing::Reply;

constexpr const char* kBusy =
    "Wait for the current task, connection request, or result delivery before installing an update.";

class UpdateCommandTest : public updates::UpdateFixture {
 protected:
  // With updates left null the update bodies answer kCommandUnavailable, as the unwired test
  // shows, so the context points at the fixture's update operations before the bodies are built.
  UpdateCommandTest() : commands{*shared, clock, {}} {
    commands.updates = &*context;
    bodies = receiver_command_bodies(commands);
  }

  // Clearing joins every body task, each being a jthread, before the fixture's state goes away.
  ~UpdateCommandTest() override { command_tasks.clear(); }

  // Answers as the page would get it; the body's own task is joined at the end.
  std::future<CommandAnswer> invoke_async(std::string_view name) {
    // The move-only promise sits in a shared_ptr so the reply callable can capture it by copy; the
    // reply fulfils the future whether it comes at once or from a body task.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(dispatch_command(
        name, model::JsonValue::object(),
        CommandReply([promise](CommandAnswer a) { promise->set_value(std::move(a)); }), bodies,
        [this](std::function<void()> work) { command_tasks.emplace_back(std::move(work)); }));
    return answer;
  }
  CommandAnswer invoke(std::string_view name) {
    auto answer = invoke_async(name);
    // A reply missing after 30s becomes a failed answer instead of a hung test.
    if (answer.wait_for(30s) != std::future_status::ready) return {false, "no answer"};
    return answer.get();
  }

  kit::ManualClock clock;
  CommandContext commands;
  CommandBodies bodies;
  std::vector<std::jthread> command_tasks;
};

TEST_F(UpdateCommandTest, BothCommandsAnswerAtOnceAndTheirTasksCheckAndInstall) {
  // The check waits for the test to let its manifest go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const std::string manifest =
      updates::manifest_json("0.1.11", package_url(), key.sign(new_program, "version:0.1.11"));
  service.handle("GET", updates::kManifestPath, [&](const testing::Request&) {
    released.wait();
    return Reply::json(200, manifest);
  });
  serve_package(Reply::json(200, new_program));

  // The check answers null at once; its task then blocks in the manifest handler until release is
  // set, which keeps the phase at checking.
  const CommandAnswer started = invoke("check_for_updates");
  EXPECT_TRUE(started.ok);
  EXPECT_EQ(started.text, "null");
  ASSERT_TRUE(service.wait_for_requests(1));
  EXPECT_EQ(status().phase, "checking");
  // Meanwhile a second check and an install are refused with text, not started.
  EXPECT_EQ(invoke("check_for_updates").text, "An update check is already running.");
  EXPECT_EQ(invoke("install_update").text, "Check for an available update first.");
  release.set_value();
  join_tasks();
  ASSERT_EQ(status().phase, "available");
  EXPECT_EQ(status().available_version, "0.1.11");

  // With the manifest in, install answers null at once; its task installs the signed package, asks
  // for one restart and allows the exit.
  const CommandAnswer installing = invoke("install_update");
  EXPECT_TRUE(installing.ok);
  EXPECT_EQ(installing.text, "null");
  join_tasks();
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(shutdown.exit_allowed);
  EXPECT_TRUE(testing::read_whole_file(program()) == new_program);
}

TEST_F(UpdateCommandTest, TheCommandsRefuseWhileTheReceiverIsBusyOrAnUpdateInstalls) {
  change_state([](worker::ReceiverState& s) {
    s.view.update.phase = "available";
    s.view.update.available_version = "0.1.11";
    s.persisted.receipt = model::Receipt{"t1", "tok"};
  });
  // A kept receipt alone makes install refuse as busy, even with an update available.
  EXPECT_EQ(invoke("install_update").text, kBusy);

  change_state([](worker::ReceiverState& s) { s.update_installing = true; });
  EXPECT_EQ(invoke("check_for_updates").text,
            "An application update is installing. Wait for the receiver to restart.");
  join_tasks();
  // Neither refusal reached the update service or asked for a restart.
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(restarts, 0);
}

TEST(UpdateCommandsUnwired, WithoutUpdateOperationsTheCommandsStayUnavailable) {
  worker::Shared shared("/nonexistent/receiver.json", worker::make_receiver_state(model::default_persisted()),
                        [](const auto&, const auto&) { return Result<void>(); });
  kit::ManualClock clock;
  CommandContext commands{shared, clock, {}};
  CommandBodies bodies = receiver_command_bodies(commands);
  for (const char* name : {"check_for_updates", "install_update"}) {
    std::optional<CommandAnswer> answer;
    // Called directly, without the dispatcher, each unwired body replies before returning.
    bodies.at(name)(model::JsonValue::object(),
                    CommandReply([&](CommandAnswer a) { answer = std::move(a); }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, kCommandUnavailable);
  }
}

// The receiver's own bodies, as the program builds them: every command of
// the table runs one of them, none the stand-in of a body not built yet.
TEST_F(UpdateCommandTest, EveryCommandOfTheTableRunsItsBuiltBody) {
  // The bodies are rebuilt after dialogs and open_address are set on the context.
  commands.dialogs = std::make_shared<testing::ScriptedFolderDialog>();
  commands.open_address = [](const std::string&) { return true; };
  bodies = receiver_command_bodies(commands);
  // An update installing: most bodies answer their refusal at once and do nothing.
  change_state([](worker::ReceiverState& s) { s.update_installing = true; });
  std::string settings;
  ASSERT_TRUE(model::write_config(model::Config{}, settings));
  // One argument object is shared by every command; it carries the keys used across the table.
  const model::JsonValue arguments = {{"config", model::JsonValue::parse(settings)},
                                      {"paused", true},
                                      {"enabled", true},
                                      {"taskId", "t"},
                                      {"id", "i"},
                                      {"approve", true},
                                      {"agent", "codex"},
                                      {"roots", model::JsonValue::array()},
                                      {"includeRecentWorkspaces", true},
                                      {"projectIds", model::JsonValue::array()}};
  // Every command must reply within 30s with an answer other than kCommandUnavailable or
  // kCommandUnanswered.
  for (const CommandSpec& command : command_table()) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto pending = promise->get_future();
    ASSERT_TRUE(dispatch_command(
        command.name, arguments, CommandReply([promise](CommandAnswer a) { promise->set_value(std::move(a)); }),
        bodies, [this](std::function<void()> work) { command_tasks.emplace_back(std::move(work)); }));
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready) << command.name;
    const CommandAnswer answer = pending.get();
    EXPECT_NE(answer.text, kCommandUnavailable) << command.name;
    EXPECT_NE(answer.text, kCommandUnanswered) << command.name;
    if (command.name == "receiver_platform") {
      // The answer text is JSON, hence the quoted string.
      EXPECT_EQ(answer.text, "\"linux\"");
    }
  }
}

}  // namespace
}  // namespace tidewell::app
