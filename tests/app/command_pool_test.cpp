// The command bodies on the receiver's few threads: a body that throws still
// answers and leaves no flag set, and a full queue refuses at once.

#include <gtest/gtest.h>

#include <stdexcept>

#include "command_bodies_fixture.h"
#include "kit/task_pool.h"

namespace tidewell::app {
namespace {

using model::JsonValue;

// A dialog whose every showing fails with an exception.
class ThrowingDialog final : public platform::FolderDialog {
 public:
  platform::FolderChoice choose_folder(const std::string&) override { throw std::runtime_error("no dialog"); }
  platform::FolderChoice choose_file(const std::string&) override { throw std::runtime_error("no dialog"); }
};

class CommandPoolTest : public CommandBodiesFixture {
 protected:
  // A paired receiver that is receiving.
  static model::Persisted receiving() {
    model::Persisted stored = paired_state();
    stored.config.paused = false;
    return stored;
  }

  // Invokes `name` as the receiver does, its body on `pool`.
  std::shared_future<CommandAnswer> start_on_pool(std::string_view name, const JsonValue& arguments = JsonValue::object()) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    std::shared_future<CommandAnswer> future = answer->get_future().share();
    EXPECT_TRUE(dispatch_command(
        name, arguments, CommandReply([answer](CommandAnswer a) { answer->set_value(std::move(a)); }), bodies,
        [this](std::function<void()> work) { (void)pool->post(std::move(work)); }));
    return future;
  }

  // Declared after the fixture's state, so its threads end first.
  std::unique_ptr<kit::TaskPool> pool = std::make_unique<kit::TaskPool>(2, 4, std::chrono::hours(1));
};

TEST_F(CommandPoolTest, ABodyThatThrowsAnswersAndLeavesNoFlagSet) {
  build(receiving());
  context().dialogs = std::make_shared<ThrowingDialog>();
  for (const auto& [name, arguments] : std::vector<std::pair<std::string, JsonValue>>{
           {"choose_project_folder", JsonValue::object()},
           {"choose_folder", JsonValue::object()},
           {"choose_folder", {{"forSearch", true}}},
           {"choose_agent", JsonValue::object()},
       }) {
    CommandAnswer answer = answer_of(start_on_pool(name, arguments));
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.text, kCommandUnanswered) << name;
    with_state([&](worker::ReceiverState& s) {
      EXPECT_TRUE(worker::free_for_request(s)) << name;
      EXPECT_FALSE(s.view.loading_connection) << name;
    });
  }
  // The threads live on: the next command runs.
  EXPECT_EQ(shown(start_on_pool("set_paused", {{"paused", true}})), "null");
  EXPECT_TRUE(with_state([](worker::ReceiverState& s) { return s.persisted.config.paused; }));
}

TEST_F(CommandPoolTest, AFullQueueRefusesAtOnceAndChangesNothing) {
  build(receiving());
  pool = std::make_unique<kit::TaskPool>(1, 1, std::chrono::hours(1));
  // The one thread waits on an open dialog; one invocation waits in the queue.
  dialog->hold_open();
  auto open = start_on_pool("choose_folder");
  dialog->wait_until_open();
  auto queued = start_on_pool("set_paused", {{"paused", true}});
  auto over = start_on_pool("set_paused", {{"paused", true}});
  EXPECT_EQ(shown(over), refused(kCommandsQueueFull));
  EXPECT_FALSE(with_state([](worker::ReceiverState& s) { return s.persisted.config.paused; }));
  EXPECT_FALSE(storage::load_persisted(state_file())->config.paused);
  dialog->close();
  EXPECT_EQ(shown(open), "null");
  EXPECT_EQ(shown(queued), "null");
}

}  // namespace
}  // namespace tidewell::app
