/*
 * Moves data between an agent's pipes and its run as newline-delimited JSON. Two reader threads
 * turn standard output into whole UTF-8 lines and standard error into lossily decoded pieces, both
 * sent through the run's bounded stream. read_agent_message, on the run's thread, drains that
 * stream, keeps standard error in run.stderr_text, skips blank lines and parses each remaining
 * line as one message. write_agent_message goes the other way, one compact JSON line per message.
 * When the output ends, the kept standard error is folded into the exit failure.
 */
#include "agents/agent_stream.h"

#include <array>
#include <utility>
#include <vector>

#include "model/display_text.h"
#include "model/json.h"
#include "model/utf8.h"
#include "model/white_space.h"

namespace tidewell::agents {

namespace {

constexpr std::size_t kStdoutBuffer = 65536;
constexpr std::size_t kStderrBuffer = 4096;

// One JSON value per line; a member named twice keeps its last value.
constexpr model::JsonLimits kAgentMessageLimits{kMaxAgentMessageDepth, model::DuplicateNames::keep_last};

Failure<std::string> exited(const std::string& stderr_text) {
  std::string_view trimmed = model::trim_white_space(stderr_text).value_or("");
  // A trim that gives no value counts as empty, so the colon and the standard error are added only
  // when some text remains.
  if (trimmed.empty()) return fail("Agent exited before reporting a completed task");
  return fail("Agent exited before reporting a completed task: " + std::string(trimmed));
}

}  // namespace

void read_agent_stdout_lines(platform::PipeReader& output, AgentStreamSender stream, std::stop_token stop) {
  // The result of sending the end item is ignored, since the reader finishes either way.
  auto end_with = [&](std::optional<std::string> failure) { stream.send(StdoutEnd{std::move(failure)}, stop); };
  // Sends a finished line; false when the reader must finish.
  auto deliver = [&](std::string& line) {
    if (!model::is_valid_utf8(line)) {
      end_with("Agent output is not UTF-8");
      return false;
    }
    bool sent = stream.send(StdoutLine{std::move(line)}, stop) == kit::SendStatus::sent;
    // The moved-from line is reset so that the next line starts from an empty string.
    line = std::string();
    return sent;
  };
  std::vector<char> buffer(kStdoutBuffer);
  std::string line;
  for (;;) {
    auto read = output.read(buffer, stop);
    if (!read.ok()) return end_with("Agent output failed: " + read.error());
    if (!read->has_value()) return;  // stopped
    std::size_t count = **read;
    if (count == 0) {
      // At the end of output, a last line without a newline is still delivered before the clean
      // end.
      if (!line.empty() && !deliver(line)) return;
      return end_with(std::nullopt);
    }
    std::string_view data(buffer.data(), count);
    while (!data.empty()) {
      auto newline = data.find('\n');
      // Take runs through the newline when there is one, so lines keep their newline; without one,
      // the rest of the chunk is carried into the next read.
      std::size_t take = newline == std::string_view::npos ? data.size() : newline + 1;
      // Checked before appending, so a line never grows past kMaxAgentLine. For example, 2097150
      // bytes held plus a 3-byte piece gives 2097153, so reading ends.
      if (line.size() + take > kMaxAgentLine) return end_with("Agent protocol message exceeded 2 MiB");
      line.append(data.substr(0, take));
      data.remove_prefix(take);
      if (newline != std::string_view::npos && !deliver(line)) return;
    }
  }
}

void pump_agent_stderr(platform::PipeReader& error, AgentStreamSender stream, std::stop_token stop) {
  std::array<char, kStderrBuffer> buffer;
  for (;;) {
    auto read = error.read(buffer, stop);
    // Unlike standard output, standard error ends silently on a failed read, a stop or the end of
    // output.
    if (!read.ok() || !read->has_value() || **read == 0) return;
    auto chunk = StderrChunk{model::decode_utf8_lossy(std::string_view(buffer.data(), **read))};
    if (stream.send(std::move(chunk), stop) != kit::SendStatus::sent) return;
  }
}

void add_agent_stderr(std::string& stderr_text, std::string_view chunk) {
  // Once the limit is reached, later chunks are dropped without building a longer string.
  if (stderr_text.size() >= kMaxAgentStderr) return;
  // What is kept ends on a character boundary, so the cut falls in `chunk`.
  stderr_text = model::clip_task_text(stderr_text + std::string(chunk));
}

Result<nlohmann::json> parse_agent_message(std::string_view line) {
  return model::parse_json(line, kAgentMessageLimits);
}

std::optional<Result<nlohmann::json>> agent_message_from(AgentRun& run, std::optional<AgentStreamItem> received) {
  // No item here means the stream closed without a stop, so both readers have finished.
  if (!received) return exited(run.stderr_text);
  AgentStreamItem& item = *received;
  if (auto* line = std::get_if<StdoutLine>(&item)) {
    if (model::is_blank_text(line->text)) return std::nullopt;
    auto message = parse_agent_message(line->text);
    if (!message.ok()) return fail("Agent emitted an invalid protocol message");
    return std::move(message).value();
  }
  if (auto* chunk = std::get_if<StderrChunk>(&item)) {
    add_agent_stderr(run.stderr_text, chunk->text);
    return std::nullopt;
  }
  // Only StdoutEnd remains once the other two alternatives have been tried.
  auto& end = std::get<StdoutEnd>(item);
  if (end.failure) return fail(std::move(*end.failure));
  return exited(run.stderr_text);
}

Result<nlohmann::json> read_agent_message(AgentRun& run, std::stop_token stop) {
  for (;;) {
    std::optional<AgentStreamItem> received = run.stream.receive(stop);
    if (!received && stop.stop_requested()) return fail(std::string(kAgentWaitStopped));
    if (auto message = agent_message_from(run, std::move(received))) return std::move(*message);
  }
}

Result<void> write_agent_message(AgentRun& run, const nlohmann::json& message, std::stop_token stop) {
  // Invalid UTF-8 in strings is replaced instead of throwing, and with ensure_ascii off, other
  // characters are written as they are.
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  if (!run.input) return fail("Agent input is closed");
  auto written = run.input->write_all(line, stop);
  if (!written.ok()) return fail("Agent input failed: " + written.error());
  // A false result from write_all means the stop came before the whole line was written.
  if (!*written) return fail(std::string(kAgentWaitStopped));
  return {};
}

}  // namespace tidewell::agents
