#pragma once
// The receiver's command bodies behind the dispatcher, without a window:
// a receiver state saved in a temporary folder, a scripted dialog, each
// invocation on a thread of its own.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/receiver_commands.h"
#include "kit/clock.h"
#include "model/persisted.h"
#include "scripted_folder_dialog.h"
#include "storage/state_file.h"
#include "temp_folder.h"
#include "worker/shared.h"

namespace tidewell::app {

// One invocation's answer, delivered from the body's thread.
class PendingAnswer {
 public:
  CommandReply reply() {
    return CommandReply([state = state_](CommandAnswer answer) {
      std::lock_guard lock(state->mutex);
      state->answer = std::move(answer);
      state->changed.notify_all();
    });
  }
  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->answer.has_value();
  }
  // Waits (boundedly, in real time) for the answer.
  CommandAnswer wait() const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state_->answer.has_value(); });
    return state_->answer.value_or(CommandAnswer{false, "no answer"});
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandAnswer> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class DialogCommandFixture : public ::testing::Test {
 protected:
  ~DialogCommandFixture() override {
    for (auto& t : tasks) t.join();
  }

  // A receiver paired with a device id and its credential open, saved in
  // the state file.
  model::Persisted paired_state() {
    model::Persisted s = model::default_persisted();
    s.config.api_root = "https://h.test/api";
    s.config.name = "Desk";
    s.pairing = model::Pairing{"7f9c2ba4-e88f-4c1a-9d3b-1e2f3a4b5c6d", "A1B2C3D4E5", "2030-01-02T00:00:00Z",
                               "cred-1", std::string("dev-1")};
    return s;
  }

  // Builds the shared state from `stored` and the bodies over it.
  void build(model::Persisted stored) {
    ASSERT_TRUE(storage::save_persisted(state_file(), stored).ok());
    worker::ReceiverState state = worker::make_receiver_state(stored);
    state.credential_token = "token-1";
    state.view.loading_connection = false;
    state.view.scanning_agents = false;
    shared.emplace(state_file(), std::move(state), [](const auto& path, const auto& persisted) {
      return storage::save_persisted(path, persisted);
    });
    context.reset(new CommandContext{*shared, clock, {}});
    context->dialogs = dialog;
    bodies = receiver_command_bodies(*context);
  }

  // Starts `name` through the dispatcher.
  PendingAnswer start(std::string_view name, const model::JsonValue& arguments = model::JsonValue::object()) {
    PendingAnswer pending;
    EXPECT_TRUE(
        dispatch_command(name, arguments, pending.reply(), bodies,
                         [this](std::function<void()> work) { tasks.emplace_back(std::move(work)); }));
    return pending;
  }
  CommandAnswer invoke(std::string_view name,
                       const model::JsonValue& arguments = model::JsonValue::object()) {
    return start(name, arguments).wait();
  }

  template <class Look>
  auto with_state(Look look) {
    std::lock_guard<std::mutex> guard(shared->mutex);
    return look(shared->state);
  }

  std::filesystem::path state_file() const { return temp / "receiver.json"; }

  tidewell::testing::TempFolder temp;
  kit::SystemClock clock;
  std::shared_ptr<tidewell::testing::ScriptedFolderDialog> dialog =
      std::make_shared<tidewell::testing::ScriptedFolderDialog>();
  std::optional<worker::Shared> shared;
  std::unique_ptr<CommandContext> context;
  CommandBodies bodies;
  std::vector<std::thread> tasks;
};

}  // namespace tidewell::app
