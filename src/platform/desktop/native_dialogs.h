#pragma once
// The desktop's own folder and file dialogs. Each is made and shown on the
// main thread while the asking thread waits, without a time limit, until
// the person closes it. Never call it from the main thread.

#include <memory>

#include "platform/folder_dialog.h"

namespace tidewell::platform {

// The native dialogs: no owner window, no starting folder, no filter, one
// entry chosen.
std::shared_ptr<FolderDialog> native_dialogs();

}  // namespace tidewell::platform
