#include "discovery/agent_probe.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "agents/agent_launch.h"

namespace tidewell::discovery {
namespace {

// One stream read to its end (or past the bound) on a thread of its own.
// Ends early when `abort` is requested.
class StreamReader {
 public:
  // Starts the reading; false when its thread cannot be made.
  bool start(const kit::ThreadStart& start_thread, std::unique_ptr<platform::PipeReader> pipe, std::size_t bound,
             std::stop_token abort, std::function<void(bool ok)> finished) {
    thread_ = start_thread([this, pipe = std::shared_ptr<platform::PipeReader>(std::move(pipe)), bound, abort,
                            finished = std::move(finished)] { finished(read_all(*pipe, bound, abort)); });
    return thread_.has_value();
  }

  // Only after the thread has ended (or when it never started).
  std::string take() {
    if (thread_) thread_->join();
    return std::move(bytes_);
  }

 private:
  bool read_all(platform::PipeReader& pipe, std::size_t bound, const std::stop_token& abort) {
    char buffer[4096];
    for (;;) {
      std::size_t room = std::min(sizeof buffer, bound + 1 - bytes_.size());
      auto n = pipe.read(std::span(buffer, room), abort);
      if (!n || !*n) return false;  // failed, or aborted
      if (**n == 0) return true;
      bytes_.append(buffer, **n);
      if (bytes_.size() > bound) return false;
    }
  }

  std::string bytes_;
  std::optional<std::jthread> thread_;
};

}  // namespace

std::optional<ProbeOutput> probe_agent_cli(std::chrono::milliseconds limit, const std::string& executable,
                                           const std::vector<std::string>& arguments, std::stop_token stop,
                                           std::size_t output_limit, const kit::ThreadStart& start_thread) {
  platform::ProcessCommand command;
  command.executable = executable;
  command.arguments = arguments;
  command.set_environment = {{"NO_COLOR", "1"},
                             {"CI", "1"},
                             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
                             {"DISABLE_AUTOUPDATER", "1"}};
  command.working_folder = std::filesystem::path(executable).parent_path();
  command.null_input = true;
  auto started = agents::supervise_in_job(command);
  if (!started) return std::nullopt;
  // Released last: every process of the probe ends with it.
  std::unique_ptr<platform::ProcessTree> tree = std::move(*started);
  auto deadline = std::chrono::steady_clock::now() + limit;

  std::stop_source abort;
  std::stop_callback abort_with_caller(stop, [&] { abort.request_stop(); });
  std::mutex mutex;
  std::condition_variable_any streams_changed;
  int streams_open = 2;
  bool stream_failed = false;
  auto finished = [&](bool ok) {
    {
      std::lock_guard lock(mutex);
      --streams_open;
      stream_failed = stream_failed || !ok;
    }
    if (!ok) abort.request_stop();
    streams_changed.notify_all();
  };
  auto output = tree->take_output();
  auto error = tree->take_error();
  if (!output || !error) return std::nullopt;
  // Declared after the tree: a started reader ends before the processes do.
  StreamReader output_reader;
  StreamReader error_reader;
  if (!output_reader.start(start_thread, std::move(output), output_limit, abort.get_token(), finished) ||
      !error_reader.start(start_thread, std::move(error), output_limit, abort.get_token(), finished)) {
    // A reader that started ends at once; the processes end with the tree.
    abort.request_stop();
    return std::nullopt;
  }

  std::optional<ProbeOutput> result;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto waited = tree->wait(std::max(left, std::chrono::milliseconds(0)), abort.get_token());
  if (waited && waited->end == platform::WaitOutcome::End::exited) {
    std::unique_lock lock(mutex);
    bool ended =
        streams_changed.wait_until(lock, abort.get_token(), deadline, [&] { return streams_open == 0; });
    if (ended && !stream_failed) {
      const auto& status = waited->status;
      result = ProbeOutput{
          {}, {}, static_cast<std::uint32_t>(status.signaled ? 128 + status.number : status.number)};
    }
  }
  abort.request_stop();
  std::string out_bytes = output_reader.take();
  std::string err_bytes = error_reader.take();
  if (result) {
    result->standard_output = std::move(out_bytes);
    result->standard_error = std::move(err_bytes);
  }
  return result;
}

}  // namespace tidewell::discovery
