#pragma once
// The receiver's command bodies run through the dispatcher, without a
// window: a shared state over a state file in a temporary folder, each body
// on a thread of its own, and agent detection whose search the test holds
// or lets through.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/receiver_commands.h"
#include "kit/clock.h"
#include "storage/state_file.h"
#include "support/temp_folder/temp_folder.h"
#include "worker/shared.h"

namespace tidewell::app {

class CommandBodiesFixture : public ::testing::Test {
 protected:
  ~CommandBodiesFixture() override {
    release_search();
    for (auto& task : tasks) task.join();
  }

  // Builds the shared state from `stored`, written to the state file first,
  // with the start-up detection already over, and the bodies over it. Adjust
  // `context()` afterwards.
  void build(const model::Persisted& stored) {
    ASSERT_TRUE(storage::save_persisted(state_file(), stored));
    worker::ReceiverState state = worker::make_receiver_state(stored);
    state.view.scanning_agents = false;
    state.view.loading_connection = false;
    state.force_heartbeat = false;
    shared = std::make_unique<worker::Shared>(
        state_file(), std::move(state),
        [this](const std::filesystem::path& path, const model::Persisted& persisted) {
          if (fail_saves) return Result<void>(fail("Cannot write receiver settings."));
          return storage::save_persisted(path, persisted);
        });
    command_context.reset(new CommandContext{*shared, clock, {}});
    discovery::AgentDetection& detection = command_context->detection;
    detection.limits = {.search = std::chrono::minutes(1),
                        .probe = std::chrono::minutes(1),
                        .check = std::chrono::minutes(2)};
    detection.search_slots = std::make_shared<kit::Semaphore>(3);
    // No agent is installed; the executables each search was given are kept.
    detection.search = [this](discovery::AgentCheckRequest request) -> discovery::CandidateSearchResult {
      std::unique_lock lock(search_mutex);
      searched.push_back(request.selected);
      search_released.wait(lock, [&] { return !search_held; });
      return discovery::Candidates{};
    };
    bodies = receiver_command_bodies(*command_context);
  }

  CommandContext& context() { return *command_context; }

  // Invokes `name` as the page does; the answer comes when the body gives it.
  std::future<CommandAnswer> start(std::string_view name,
                                   const model::JsonValue& arguments = model::JsonValue::object()) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    std::future<CommandAnswer> future = answer->get_future();
    const bool known = dispatch_command(
        name, arguments, CommandReply([answer](CommandAnswer a) { answer->set_value(std::move(a)); }), bodies,
        [this](std::function<void()> work) { tasks.emplace_back(std::move(work)); });
    EXPECT_TRUE(known) << name;
    return future;
  }

  // Invokes `name` and waits for its answer, shown as `shown` does.
  std::string call(std::string_view name, const model::JsonValue& arguments = model::JsonValue::object()) {
    return shown(start(name, arguments));
  }

  // An answer as text: the JSON value ("null"), or "refused: " and the
  // sentence.
  static std::string shown(std::future<CommandAnswer> answer) {
    if (answer.wait_for(std::chrono::minutes(3)) != std::future_status::ready) return "no answer";
    CommandAnswer a = answer.get();
    return a.ok ? a.text : refused(a.text);
  }
  static std::string refused(std::string_view sentence) { return "refused: " + std::string(sentence); }

  // Reads the live state under its lock.
  template <class Read>
  auto with_state(Read read) {
    std::lock_guard lock(shared->mutex);
    return read(shared->state);
  }

  // Agent searches wait from `hold_search` until `release_search`.
  void hold_search() {
    std::lock_guard lock(search_mutex);
    search_held = true;
  }
  void release_search() {
    {
      std::lock_guard lock(search_mutex);
      search_held = false;
    }
    search_released.notify_all();
  }
  // The number of agent searches started so far.
  std::size_t searches() {
    std::lock_guard lock(search_mutex);
    return searched.size();
  }

  std::filesystem::path state_file() const { return temp / "receiver.json"; }

  testing::TempFolder temp;
  kit::ManualClock clock;
  std::unique_ptr<worker::Shared> shared;
  std::unique_ptr<CommandContext> command_context;
  CommandBodies bodies;
  bool fail_saves = false;
  std::vector<std::jthread> tasks;

  std::mutex search_mutex;
  std::condition_variable search_released;
  bool search_held = false;
  std::vector<std::optional<std::filesystem::path>> searched;
};

}  // namespace tidewell::app
