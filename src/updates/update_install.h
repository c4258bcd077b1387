#pragma once
// Downloading, verifying and installing the pending update.

#include <string>

#include "kit/result.h"
#include "model/url.h"
#include "updates/update_context.h"

namespace tidewell::updates {

inline constexpr std::string_view kDeferredMessage =
    "The update is ready to try after the receiver restarts.";

// Downloads the package at `url` into memory under the settings' limits, or
// answers the sentence of the failure.
Result<std::string> download_package(const UpdateSettings& settings, const model::Url& url);

// Installs the pending update when the receiver is idle: downloads and
// verifies the package, then, unless the receiver is stopping or (for an
// automatic installation) automatic updates were turned off meanwhile,
// replaces the program and restarts it: that path ends with the process
// replaced (it may return, with success, before the restart happens).
// Succeeds when there was nothing to do or the installation was deferred;
// answers a sentence when it was refused or failed (a failure is also shown
// as the "error" phase).
Result<void> install_pending_update(UpdateContext& context, bool automatic);

}  // namespace tidewell::updates
