#pragma once
// The single entry to project scans: one scan or project folder resolution
// at a time in the whole process, run on a thread of its own and waited for
// at most a fixed time. A job that outlives the wait is not interrupted: it
// keeps the one permit until it returns, and its result is thrown away.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/clock.h"
#include "kit/result.h"
#include "model/catalog.h"
#include "model/config.h"
#include "project_discovery/project_scan.h"

namespace tidewell::project_discovery {

inline constexpr std::string_view kScanStillFinishing = "A previous folder scan is still finishing. Try again shortly.";
inline constexpr std::string_view kScanTimedOut = "The local scan did not finish in time. Try a smaller folder.";

// The one permit of the process-wide scan lock; released when destroyed.
class ScanPermit {
 public:
  // The permit, or nothing at once when a scan or resolution holds it.
  static std::optional<ScanPermit> try_take();

  ScanPermit(ScanPermit&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ScanPermit& operator=(ScanPermit&&) = delete;
  ~ScanPermit();

 private:
  ScanPermit() = default;
  bool held_ = true;
};

// A scan as the runner starts it: the scan of `request` under `cancel`,
// with the standard limits.
using ScanFunction =
    std::function<model::ProjectScanResult(const ScanRequest& request, const std::atomic<bool>& cancel)>;

// The standard scan: `scan_local_projects` with the standard limits, its
// deadline on the machine's clock.
model::ProjectScanResult standard_scan(const ScanRequest& request, const std::atomic<bool>& cancel);

// What the runner needs besides its arguments; tests shorten the limit and
// hand in a scan they hold.
struct ScanRunner {
  kit::Clock::Duration limit = std::chrono::seconds(15);
  ScanFunction scan = standard_scan;
  // The folder the editors keep their workspaces under.
  std::function<std::optional<std::filesystem::path>()> editor_base;  // the user's configuration folder when empty
};

// Scans `roots`, the task folders and, with `include_recent`, the editors'
// recent workspaces for projects matching `query` (empty for all). Fails
// with `kScanStillFinishing` while another scan or resolution holds the
// permit, and with `kScanTimedOut` when the limit passes on `clock` first.
Result<model::ProjectScanResult> run_local_scan(const ScanRunner& runner, kit::Clock& clock,
                                                std::vector<std::filesystem::path> roots,
                                                std::vector<model::Workspace> task_folders, std::string query,
                                                bool include_recent);

// How a job run by `run_blocking` ended.
template <class T>
struct BlockingOutcome {
  std::optional<T> value;  // absent when the job failed or the wait gave up
  bool timed_out = false;
};

// Runs `job` on a thread of its own that holds `permit` until the job
// returns, and waits for it at most `limit` on `clock`.
template <class T>
BlockingOutcome<T> run_blocking(ScanPermit permit, kit::Clock& clock, kit::Clock::Duration limit,
                                std::function<T()> job) {
  struct Delivery {
    std::mutex mutex;
    std::condition_variable_any done_changed;
    bool done = false;
    std::optional<T> value;
  };
  auto delivery = std::make_shared<Delivery>();
  std::thread([delivery, job = std::move(job), permit = std::move(permit)]() mutable {
    std::optional<T> value;
    try {
      value = job();
    } catch (...) {
      // A job that fails delivers nothing.
    }
    { ScanPermit released = std::move(permit); }
    std::lock_guard<std::mutex> guard(delivery->mutex);
    delivery->value = std::move(value);
    delivery->done = true;
    delivery->done_changed.notify_all();
  }).detach();

  std::unique_lock<std::mutex> lock(delivery->mutex);
  bool done = kit::wait_until(clock, delivery->done_changed, lock, clock.now() + limit, std::stop_token(),
                              [&] { return delivery->done; });
  if (!done) return {std::nullopt, true};
  return {std::move(delivery->value), false};
}

}  // namespace tidewell::project_discovery
