#pragma once
// What every update operation works with: the shared states, the update
// settings, the program file an installation replaces, and the shell's
// restart and task start.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "kit/shutdown.h"
#include "platform/file_ops.h"
#include "updates/update_settings.h"
#include "updates/updater.h"
#include "worker/shared.h"

namespace tidewell::updates {

// The update-operation lock and the release the last completed check found.
// The lock is only ever tried, never waited for, and is always taken before
// the receiver-state lock.
struct Service {
  std::mutex operation;
  std::optional<UpdateRecord> pending_update;  // only with `operation` held
};

struct UpdateContext {
  worker::Shared& shared;
  Service& service;
  kit::Shutdown& shutdown;
  UpdateSettings settings;
  // The file an installation replaces: the receiver's own program
  // (platform::program_path(), taken at start-up).
  std::filesystem::path program;
  platform::FileOps& files;
  // Starts the installed program in place of this process. It may hand
  // that over to the shell's main thread and return before it happens.
  std::function<void()> restart;
  // Runs a command's work as a task of its own.
  std::function<void(std::function<void()>)> start_task;
};

}  // namespace tidewell::updates
