#include "agents/agent_stream.h"

#include <array>
#include <utility>
#include <vector>

#include "agents/agent_text.h"
#include "model/utf8.h"

namespace tidewell::agents {

namespace {

constexpr std::size_t kStdoutBuffer = 8192;
constexpr std::size_t kStderrBuffer = 4096;

// Marks a reader as finished however it ends.
class SenderDone {
 public:
  explicit SenderDone(AgentStream& stream) : stream_(stream) {}
  ~SenderDone() { stream_.sender_done(); }
  SenderDone(const SenderDone&) = delete;
  SenderDone& operator=(const SenderDone&) = delete;

 private:
  AgentStream& stream_;
};

// Tells whether `text` is exactly one JSON value (with spaces, tabs, carriage
// returns and line feeds around it) nested no deeper than the limit.
class MessageCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return ++depth_ <= kMaxAgentMessageDepth; }
  bool key(string_t&) override { return true; }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxAgentMessageDepth; }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
};

std::optional<nlohmann::json> parse_message(std::string_view line) {
  // The parser would skip a byte-order mark; an agent line may not hold one.
  if (line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    MessageCheck check;
    if (!nlohmann::json::sax_parse(line, &check)) return std::nullopt;
    return nlohmann::json::parse(line);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Failure<std::string> exited(const std::string& stderr_text) {
  std::string_view trimmed = trim_white_space(stderr_text);
  if (trimmed.empty()) return fail("Agent exited before reporting a completed task");
  return fail("Agent exited before reporting a completed task: " + std::string(trimmed));
}

}  // namespace

void read_agent_stdout_lines(platform::PipeReader& output, AgentStream& stream, std::stop_token stop) {
  SenderDone done(stream);
  auto end_with = [&](std::optional<std::string> failure) { stream.send(StdoutEnd{std::move(failure)}, stop); };
  // Sends a finished line; false when the reader must finish.
  auto deliver = [&](std::string& line) {
    if (!model::is_valid_utf8(line)) {
      end_with("Agent output is not UTF-8");
      return false;
    }
    bool sent = stream.send(StdoutLine{std::move(line)}, stop);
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
      if (!line.empty() && !deliver(line)) return;
      return end_with(std::nullopt);
    }
    std::string_view data(buffer.data(), count);
    while (!data.empty()) {
      auto newline = data.find('\n');
      std::size_t take = newline == std::string_view::npos ? data.size() : newline + 1;
      if (line.size() + take > kMaxAgentLine) return end_with("Agent protocol message exceeded 2 MiB");
      line.append(data.substr(0, take));
      data.remove_prefix(take);
      if (newline != std::string_view::npos && !deliver(line)) return;
    }
  }
}

void pump_agent_stderr(platform::PipeReader& error, AgentStream& stream, std::stop_token stop) {
  SenderDone done(stream);
  std::array<char, kStderrBuffer> buffer;
  for (;;) {
    auto read = error.read(buffer, stop);
    if (!read.ok() || !read->has_value() || **read == 0) return;
    if (!stream.send(StderrChunk{decode_lossy(std::string_view(buffer.data(), **read))}, stop)) return;
  }
}

void add_agent_stderr(std::string& stderr_text, std::string_view chunk) {
  std::size_t room = stderr_text.size() < kMaxAgentStderr ? kMaxAgentStderr - stderr_text.size() : 0;
  stderr_text.append(utf8_prefix(chunk, room));
}

Result<nlohmann::json> read_agent_message(AgentRun& run, std::stop_token stop) {
  for (;;) {
    AgentStreamItem item;
    auto received = run.stream ? run.stream->receive(item, stop) : AgentStream::Received::closed;
    if (received == AgentStream::Received::stopped) return fail(std::string(kAgentWaitStopped));
    if (received == AgentStream::Received::closed) return exited(run.stderr_text);
    if (auto* line = std::get_if<StdoutLine>(&item)) {
      if (trim_white_space(line->text).empty()) continue;
      auto message = parse_message(line->text);
      if (!message) return fail("Agent emitted an invalid protocol message");
      return std::move(*message);
    }
    if (auto* chunk = std::get_if<StderrChunk>(&item)) {
      add_agent_stderr(run.stderr_text, chunk->text);
      continue;
    }
    auto& end = std::get<StdoutEnd>(item);
    if (end.failure) return fail(std::move(*end.failure));
    return exited(run.stderr_text);
  }
}

Result<void> write_agent_message(AgentRun& run, const nlohmann::json& message, std::stop_token stop) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  if (!run.input) return fail("Agent input is closed");
  auto written = run.input->write_all(line, stop);
  if (!written.ok()) return fail("Agent input failed: " + written.error());
  if (!*written) return fail(std::string(kAgentWaitStopped));
  return {};
}

}  // namespace tidewell::agents
