#pragma once
// The worker's project search step: delivers a search answer kept from an
// earlier pass, or fetches the service's next project search, checks it,
// scans the folders the settings allow, keeps the answer in the state file
// and sends it.

#include <optional>
#include <stop_token>
#include <string>

#include "api/api_client.h"
#include "kit/clock.h"
#include "model/connection.h"
#include "project_discovery/scan_runner.h"
#include "worker/shared.h"

namespace tidewell::worker {

inline constexpr const char* kInvalidProjectSearch =
    "Tidewell returned an invalid project search. No folders were searched.";
inline constexpr const char* kInvalidSearchQuery =
    "Use a project name or folder search of 1–200 characters without control characters.";

// Nothing, or the failure to show as the connection's problem.
std::optional<std::string> handle_project_search(Shared& shared, const project_discovery::ScanRunner& runner,
                                                 kit::Clock& clock, const api::ApiClient& client,
                                                 const model::ConnectionIdentity& identity,
                                                 std::stop_token stop = {});

}  // namespace tidewell::worker
