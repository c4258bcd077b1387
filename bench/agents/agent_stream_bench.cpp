// How fast an agent's messages reach its run: the agent stream (the
// standard-output reader, the channel and read_agent_message) beside a plain
// read loop over the same pipe, and beside nlohmann parsing the same lines in
// memory. Lines of 1 KiB and of 2 MiB (the longest accepted).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_run.h"
#include "agents/agent_stream.h"
#include "support/figures.h"

namespace {

using namespace tidewell;

// Measures how fast the same stream of protocol lines goes through three paths: a plain read loop
// over a pipe, the agent stream reading that pipe, and nlohmann parsing each line in memory.
// lines_for builds, once per line size, at least 32 MiB of lines and keeps them for all
// benchmarks. FilledPipe feeds those bytes from a writer thread into a pipe and closes its end.
// main then pairs each agent-stream figure with a baseline of the same line size.
constexpr std::size_t kBytesPerRound = 32 << 20;

// One protocol line of `size` bytes (newline included): a delta of text with
// a few escapes and accented letters, as agents send them.
std::string line_of(std::size_t size, std::size_t number) {
  std::string head = R"({"jsonrpc":"2.0","method":"item/agentMessage/delta","params":{"itemId":")" +
                     std::to_string(number) + R"(","threadId":"t-1","delta":")";
  const std::string tail = R"("}})";
  std::string text;
  const std::string pattern = "Fixed the parser so \\\"quoted\\\" names keep their caf\xC3\xA9 accents.\\n ";
  while (head.size() + text.size() + tail.size() + 1 < size) text += pattern;
  text.resize(size - head.size() - tail.size() - 1);
  // Never end inside an escape or a character.
  while (!text.empty() && (text.back() == '\\' || (static_cast<unsigned char>(text.back()) & 0x80) != 0)) {
    text.back() = 'x';
  }
  return head + text + tail + "\n";
}

struct Lines {
  std::vector<std::string> lines;
  std::string joined;
};

const Lines& lines_for(std::size_t size) {
  static std::map<std::size_t, Lines> made;
  // try_emplace reports `fresh` only the first time a size is asked for. Later calls reuse the
  // stored lines, and std::map keeps the returned reference valid.
  auto [it, fresh] = made.try_emplace(size);
  if (fresh) {
    // Stops at the first line that brings joined to 32 MiB or more. For 2 MiB lines that is
    // exactly 16 lines; for 1 KiB lines it is 32768.
    for (std::size_t i = 0; it->second.joined.size() < kBytesPerRound; ++i) {
      it->second.lines.push_back(line_of(size, i));
      it->second.joined += it->second.lines.back();
    }
  }
  return it->second;
}

// A pipe whose writing end a thread fills with `bytes` and then closes.
struct FilledPipe {
  explicit FilledPipe(const std::string& bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_end = fds[0];
    // Captures `bytes` by reference, so the string must outlive the writer. The static lines from
    // lines_for do.
    writer = std::thread([fd = fds[1], &bytes] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  // The reader must have drained the pipe before this point, or a blocked write would keep join
  // from returning.
  ~FilledPipe() { writer.join(); }

  int read_end = -1;
  std::thread writer;
};

void PlainReadLoop(benchmark::State& state) {
  const Lines& data = lines_for(static_cast<std::size_t>(state.range(0)));
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    FilledPipe pipe(data.joined);
    std::size_t total = 0;
    for (;;) {
      ssize_t n = ::read(pipe.read_end, buffer.data(), buffer.size());
      // A read of 0 means end of file, which only comes after the writer has closed its end.
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    ::close(pipe.read_end);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.joined.size()));
}

void AgentStream(benchmark::State& state) {
  const Lines& data = lines_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // `pipe` is declared before `run`, so `run` and its reader thread are destroyed first and the
    // writer is joined last.
    FilledPipe pipe(data.joined);
    agents::AgentRun run;
    auto [sender, receiver] = kit::make_channel<agents::AgentStreamItem>(agents::kAgentStreamCapacity);
    run.stream = std::move(receiver);
    auto output = std::make_shared<platform::PipeReader>(pipe.read_end, ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    run.readers[0] = std::jthread([output, sender = std::move(sender)](std::stop_token stop) mutable {
      agents::read_agent_stdout_lines(*output, std::move(sender), stop);
    });
    std::size_t messages = 0;
    while (agents::read_agent_message(run, {}).ok()) ++messages;
    if (messages != data.lines.size()) state.SkipWithError("messages were lost");
    benchmark::DoNotOptimize(messages);
  }
  // Each iteration moves the whole joined text, for example 32 MiB for 1 KiB lines.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.joined.size()));
}

void NlohmannParse(benchmark::State& state) {
  const Lines& data = lines_for(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    for (const std::string& line : data.lines) {
      auto value = nlohmann::json::parse(line);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.joined.size()));
}

// These are 1024 and 2097152 bytes, which are the numbers that appear in the benchmark names main
// refers to.
constexpr std::int64_t kSmallLine = 1 << 10;
constexpr std::int64_t kLargestLine = 2 << 20;

}  // namespace

// UseRealTime counts wall time, which includes the writer and reader threads. It also adds the
// "/real_time" suffix used in main.
BENCHMARK(PlainReadLoop)->Arg(kSmallLine)->Arg(kLargestLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AgentStream)->Arg(kSmallLine)->Arg(kLargestLine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NlohmannParse)->Arg(kSmallLine)->Arg(kLargestLine)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  using tidewell::bench::Unit;
  // Each entry names a measured benchmark and its baseline. The names must match the registered
  // benchmark, its argument and the suffix exactly.
  return tidewell::bench::run_benchmarks(
      argc, argv, "Agent stream throughput",
      {{"agent stream, 1 KiB lines", "AgentStream/1024/real_time", "PlainReadLoop/1024/real_time",
        "plain read loop, same pipe", Unit::bytes_per_second},
       {"agent stream, 2 MiB lines", "AgentStream/2097152/real_time", "PlainReadLoop/2097152/real_time",
        "plain read loop, same pipe", Unit::bytes_per_second},
       {"agent stream beside parsing alone, 1 KiB lines", "AgentStream/1024/real_time",
        "NlohmannParse/1024/real_time", "nlohmann parsing the same lines in memory", Unit::bytes_per_second},
       {"agent stream beside parsing alone, 2 MiB lines", "AgentStream/2097152/real_time",
        "NlohmannParse/2097152/real_time", "nlohmann parsing the same lines in memory", Unit::bytes_per_second}});
}
