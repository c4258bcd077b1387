#pragma once
// The items the two readers of an agent's output send to its run.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "kit/channel.h"

namespace tidewell::agents {

// One line of standard output with its newline (a last line without newline
// as it is); well-formed UTF-8.
struct StdoutLine {
  std::string text;
};

// The bytes of one read of standard error (at most 4096), decoded on their
// own with each invalid sequence replaced by U+FFFD.
struct StderrChunk {
  std::string text;
};

// The last item of the standard-output reader: no text when the output ended
// cleanly, else the failure that ended reading.
struct StdoutEnd {
  std::optional<std::string> failure;
};

using AgentStreamItem = std::variant<StdoutLine, StderrChunk, StdoutEnd>;

// Holds at most this many unread items; a reader then waits, and the agent
// in turn blocks on its full pipe.
inline constexpr std::size_t kAgentStreamCapacity = 32;

// The readers' ends of the stream, and the run's end.
using AgentStreamSender = kit::Sender<AgentStreamItem>;
using AgentStreamReceiver = kit::Receiver<AgentStreamItem>;

}  // namespace tidewell::agents
