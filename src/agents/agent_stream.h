#pragma once
// The newline-delimited JSON transport under every agent protocol: two
// readers turn the agent's standard output into lines and its standard error
// into text pieces; a run reads JSON messages from them and writes JSON
// messages to the agent's standard input.

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agents/agent_run.h"
#include "agents/agent_stream_item.h"
#include "kit/result.h"
#include "model/display_text.h"
#include "platform/pipe.h"

namespace tidewell::agents {

// The longest line accepted from an agent, its newline included.
inline constexpr std::size_t kMaxAgentLine = 2097152;
// The most of an agent's standard error a run keeps (the first bytes).
inline constexpr std::size_t kMaxAgentStderr = model::kTaskTextMaxBytes;
// The deepest nesting of arrays and objects accepted in an agent message.
inline constexpr std::size_t kMaxAgentMessageDepth = 127;

// The failure of a read or write whose stop was requested while it waited.
// The caller that requested the stop knows why and does not show it.
inline constexpr std::string_view kAgentWaitStopped = "The wait for the agent was stopped";

// The standard-output reader: sends each line (up to kMaxAgentLine bytes,
// newline included, well-formed UTF-8) as a StdoutLine, then a StdoutEnd,
// whose text is "Agent protocol message exceeded 2 MiB", "Agent output is
// not UTF-8" or "Agent output failed: " and the system's description when
// reading did not end cleanly. Finishes early when the channel is closed or
// `stop` is requested.
void read_agent_stdout_lines(platform::PipeReader& output, AgentStreamSender stream, std::stop_token stop);

// The standard-error reader: sends each read of up to 4096 bytes, decoded
// lossily, as a StderrChunk until the error output ends, a read fails, the
// channel is closed or `stop` is requested.
void pump_agent_stderr(platform::PipeReader& error, AgentStreamSender stream, std::stop_token stop);

// Adds a chunk of standard error to what a run keeps: the longest prefix of
// `chunk` that fits into the room left below kMaxAgentStderr bytes and ends
// at a character boundary. The rest of the chunk is dropped.
void add_agent_stderr(std::string& stderr_text, std::string_view chunk);

// The next JSON message of the agent. Blank lines are skipped and standard
// error is collected into `run.stderr_text` on the way. Failures: "Agent
// emitted an invalid protocol message" (not exactly one JSON value, or
// nested deeper than kMaxAgentMessageDepth), the text of a StdoutEnd, "Agent
// exited before reporting a completed task" (with ": " and the trimmed
// standard error when there is some) when the output has ended, and
// kAgentWaitStopped when `stop` was requested while waiting. An item taken
// from the stream is always handled, so a stop loses nothing.
Result<nlohmann::json> read_agent_message(AgentRun& run, std::stop_token stop);

// One line of an agent's output as a JSON message: exactly one JSON value,
// nested at most kMaxAgentMessageDepth deep. A member name given twice in one
// object keeps its last value, as everywhere the receiver reads a peer's JSON.
// The failure is the parser's own description.
Result<nlohmann::json> parse_agent_message(std::string_view line);

// One step of read_agent_message: what the next item of the stream gives
// (no item: the stream has closed). A message or a failure, or nothing when
// the item was only taken in (a blank line, a piece of standard error).
std::optional<Result<nlohmann::json>> agent_message_from(AgentRun& run, std::optional<AgentStreamItem> item);

// Writes `message` as one line of compact JSON (members in ascending order of
// their keys) to the agent's standard input. Failures: "Agent input is
// closed" when the input has been closed, "Agent input failed: " and the
// system's description when writing fails (the agent has gone:
// "Broken pipe"), and kAgentWaitStopped when `stop` was requested while the
// agent's input was full.
Result<void> write_agent_message(AgentRun& run, const nlohmann::json& message, std::stop_token stop);

}  // namespace tidewell::agents
