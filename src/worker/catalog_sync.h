#pragma once
// The worker's catalog step: delivers the queued catalog upload and, once
// the service acknowledges exactly what was sent, makes it the stored
// catalog. An upload queued for another pairing is dropped unsent. Problems
// show in the catalog part of the window's view only.

#include <stop_token>

#include "api/api_client.h"
#include "model/connection.h"
#include "worker/shared.h"

namespace tidewell::worker {

inline constexpr const char* kCatalogNeedsReview =
    "The queued project suggestions need review. Clear the queued selection, then scan and share again.";
inline constexpr const char* kCatalogStillQueued =
    "Project metadata is still queued. The server has not confirmed this exact selection; it will be retried.";

void sync_project_catalog(Shared& shared, const api::ApiClient& client, const model::ConnectionIdentity& identity,
                          std::stop_token stop = {});

}  // namespace tidewell::worker
