#pragma once
// Running an agent's command-line tool once, briefly, for what it prints:
// its version, or whether it is signed in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/thread_start.h"

namespace tidewell::discovery {

// What a finished probe printed, unchanged (no decoding, no trimming), and
// how it ended: its exit code, or 128 + the signal number that ended it.
struct ProbeOutput {
  std::string standard_output;
  std::string standard_error;
  std::uint32_t exit_code = 0;
  friend bool operator==(const ProbeOutput&, const ProbeOutput&) = default;
};

// The most a probe may print on each stream.
inline constexpr std::size_t kProbeOutputLimit = 16384;

// Starts `executable` (absolute) with `arguments` under supervision: input
// from the null device, NO_COLOR, CI, CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC
// and DISABLE_AUTOUPDATER set to "1", in the executable's folder. Answers
// once it has exited and both its streams have ended, within `limit` from
// its start. Nothing (a failure without detail) when it cannot start,
// prints more than `output_limit` bytes on a stream (at once), a read
// fails, the limit passes, `stop` is requested or `start_thread` cannot
// make the threads that read its two streams. Whatever the outcome, every
// process it started has ended when this returns.
std::optional<ProbeOutput> probe_agent_cli(std::chrono::milliseconds limit, const std::string& executable,
                                           const std::vector<std::string>& arguments,
                                           std::stop_token stop = {},
                                           std::size_t output_limit = kProbeOutputLimit,
                                           const kit::ThreadStart& start_thread = kit::start_thread);

}  // namespace tidewell::discovery
