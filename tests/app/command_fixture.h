#pragma once
// Invoking the receiver's commands the way the window does, through the
// dispatcher, beside a real worker state (the worker tests' fixture).

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/receiver_commands.h"
#include "worker_fixture.h"

namespace tidewell::app {

// Dispatches one invocation, runs its task to the end and returns its answer.
inline CommandAnswer invoke(const CommandBodies& bodies, std::string_view name,
                            const model::JsonValue& arguments = model::JsonValue::object()) {
  std::promise<CommandAnswer> answered;
  std::future<CommandAnswer> answer = answered.get_future();
  std::vector<std::thread> tasks;
  {
    CommandReply reply([&answered](CommandAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_TRUE(dispatch_command(name, arguments, reply, bodies, [&tasks](std::function<void()> work) {
      tasks.emplace_back(std::move(work));
    }));
  }
  for (auto& task : tasks) task.join();
  return answer.get();
}

inline CommandAnswer done() { return {true, "null"}; }
inline CommandAnswer refused(std::string sentence) { return {false, std::move(sentence)}; }

inline bool operator==(const CommandAnswer& a, const CommandAnswer& b) {
  return a.ok == b.ok && a.text == b.text;
}
inline std::ostream& operator<<(std::ostream& out, const CommandAnswer& a) {
  return out << (a.ok ? "answer " : "refusal ") << a.text;
}

// The worker fixture with the receiver's command bodies over its state.
class CommandFixture : public worker::WorkerFixture {
 protected:
  // The bodies over the state built so far (call after `build` or `start`).
  const CommandBodies& bodies() {
    if (!context_) {
      context_.reset(new CommandContext{*shared, clock, {}});
      context_->autostart_entry = autostart_entry;
      bodies_ = receiver_command_bodies(*context_);
    }
    return bodies_;
  }

  CommandAnswer call(std::string_view name, const model::JsonValue& arguments = model::JsonValue::object()) {
    return invoke(bodies(), name, arguments);
  }

  std::filesystem::path autostart_entry = temp / "autostart" / "com.brenvik.tidewell.reciever.desktop";

 private:
  std::unique_ptr<CommandContext> context_;
  CommandBodies bodies_;
};

}  // namespace tidewell::app
