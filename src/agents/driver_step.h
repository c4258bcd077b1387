#pragma once
// One look at what an agent driver waits on: the agent's next message (or
// the end of its output) and, while answers are expected, the person's next
// approval answer. Each driver runs it as the look of its run's wait
// (RunControl::await), with its own limits.

#include <optional>
#include <string>
#include <utility>

#include "agents/agent_stream.h"
#include "agents/run_control.h"
#include "kit/channel.h"
#include "kit/result.h"
#include "model/approval_request.h"

namespace tidewell::agents {

// Something was there (`took`); the driver's end, when it came.
using DriverStep = WaitPass<Result<std::string>>;

// `on_message(json)` and `on_answer(optional<ApprovalAnswer>)` answer the
// run's end or nothing; `answers_open()` tells, after the message, whether
// answers are expected. A stream failure ends the run with its own sentence,
// or with `stream_failure` when one is given.
template <class AnswersOpen, class OnMessage, class OnAnswer>
DriverStep take_driver_step(AgentRun& run, kit::Receiver<model::ApprovalAnswer>& approvals,
                            AnswersOpen&& answers_open, OnMessage&& on_message, OnAnswer&& on_answer,
                            std::optional<std::string> stream_failure = std::nullopt) {
  DriverStep step;
  auto received = run.stream.poll();
  if (received.status != AgentStreamReceiver::Status::empty) {
    step.took = true;
    if (auto message = agent_message_from(run, std::move(received.value))) {
      if (!message->ok()) {
        step.end = stream_failure ? Result<std::string>(fail(*stream_failure))
                                  : Result<std::string>(message->failure());
        return step;
      }
      if ((step.end = on_message(message->value()))) return step;
    }
  }
  if (answers_open()) {
    auto answer = approvals.poll();
    if (answer.status != kit::Receiver<model::ApprovalAnswer>::Status::empty) {
      step.took = true;
      step.end = on_answer(std::move(answer.value));
    }
  }
  return step;
}

}  // namespace tidewell::agents
