/*
 * Runs a project scan on a thread of its own under a process-wide permit and waits for it for a
 * bounded time. The permit is a binary semaphore taken without waiting. run_local_scan builds the
 * request, then hands the permit and a shared cancel flag to run_blocking. When the wait ends
 * without a result, it sets the flag so that the abandoned scan stops at its next check, while
 * that thread keeps the permit until it returns.
 */
#include "project_discovery/scan_runner.h"

#include <semaphore>

#include "platform/folders.h"
#include "project_discovery/recent_workspaces.h"

namespace tidewell::project_discovery {
namespace {

// Made on first use and never destroyed: a job may still hold the permit
// while the process ends.
std::binary_semaphore& scan_lock() {
  static auto* lock = new std::binary_semaphore(1);
  return *lock;
}

}  // namespace

std::optional<ScanPermit> ScanPermit::try_take() {
  // try_acquire never blocks, so a second caller fails at once instead of queuing.
  if (!scan_lock().try_acquire()) return std::nullopt;
  return ScanPermit();
}

ScanPermit::~ScanPermit() {
  // A moved-from permit has held_ false, so the lock is released only once.
  if (held_) scan_lock().release();
}

model::ProjectScanResult standard_scan(const ScanRequest& request, const std::atomic<bool>& cancel) {
  // Static, because the scan holds a reference to the clock and may outlive this call.
  static const kit::SystemClock clock;
  return scan_local_projects(request, cancel, ScanLimits{}, clock);
}

Result<model::ProjectScanResult> run_local_scan(const ScanRunner& runner, kit::Clock& clock,
                                                std::vector<std::filesystem::path> roots,
                                                std::vector<model::Workspace> task_folders, std::string query,
                                                bool include_recent) {
  auto permit = ScanPermit::try_take();
  if (!permit) return fail(std::string(kScanStillFinishing));
  // The flag is shared, so it stays alive for a job that outlives this function.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  ScanRequest request{std::move(roots), std::move(task_folders), {}, std::move(query)};
  if (include_recent) {
    request.editor_storages =
        editor_workspace_storages(runner.editor_base ? runner.editor_base() : platform::config_home());
  }
  std::function<model::ProjectScanResult()> job = [scan = runner.scan, request = std::move(request), cancel] {
    return scan(request, *cancel);
  };
  auto outcome = run_blocking(std::move(*permit), clock, runner.limit, std::move(job));
  // No value means either the wait gave up or the job threw; both cases set the flag and report
  // kScanTimedOut.
  if (!outcome.value) {
    *cancel = true;
    return fail(std::string(kScanTimedOut));
  }
  return std::move(*outcome.value);
}

}  // namespace tidewell::project_discovery
