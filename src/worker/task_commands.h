#pragma once
// The window's commands that act on the running task.

#include <string_view>

#include "kit/result.h"
#include "worker/shared.h"

namespace tidewell::worker {

// Raises the stop of the active task `task_id`.
Result<void> stop_task(Shared& shared, std::string_view task_id);

// Answers the approval shown for the active task, then shows the next queued
// one (or goes back to "running").
Result<void> answer_approval(Shared& shared, std::string_view id, bool approve);

}  // namespace tidewell::worker
