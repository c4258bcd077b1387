#pragma once
// The shared steps of every update operation: showing an error, and
// admitting an installation only while the receiver is idle.

#include <optional>
#include <string>
#include <string_view>

#include "worker/shared.h"

namespace tidewell::updates {

// Shows `sentence` as an error ("error" phase) and ends the installation
// flag; the available version stays. Takes the receiver-state lock.
void set_update_error(worker::Shared& shared, std::string_view sentence);

// True while the receiver does anything an installation must not cut short:
// an installation, a request, a scan, a connection being opened, a task or
// its remains, or a stored outbox (claim, receipt, report, catalog sync).
// A kept project search report does not count.
bool install_blocked(const worker::ReceiverState& state);

// Admits an installation (installation flag set, "downloading" shown) or
// answers the refusal, changing nothing. Call with the receiver-state lock.
std::optional<std::string> begin_update_install(worker::ReceiverState& state, bool automatic, bool stopping);

}  // namespace tidewell::updates
