#pragma once
// The service's endpoints under "/receiver/v1/", one call each. Every call
// goes through api_request: the client's credentials travel as headers, the
// body is a JSON object with its members in byte order of their names, and an
// id becomes one percent-encoded path segment (ordinary ids are unchanged).
//
// Only the pairing start is made with a client without credentials; every
// other call uses the client of the stored pairing.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_client.h"
#include "api/api_error.h"
#include "api/replies.h"
#include "model/catalog.h"
#include "model/config.h"
#include "model/task.h"
#include "model/task_outbox.h"

namespace tidewell::api {

// What a heartbeat tells the service.
struct Heartbeat {
  std::vector<std::string> agents;  // the usable agent kinds
  std::vector<std::string> history_control_agents;
  bool paused = false;
  bool project_search_enabled = false;
  std::vector<model::Workspace> workspaces;  // sent as `id` and `label` only, never the path
};

// True when `id` can name a path segment of a request: false for the empty
// id, "." and "..", whose segments stay dot segments however they are
// encoded, so no request for them is ever sent (see has_dot_segment).
bool fits_path_segment(std::string_view id);

// POST /receiver/v1/pairings {"name","platform":"linux"}. The caller checks
// the answer with check_pair_response.
ApiResult<PairResponse> start_pairing(const ApiClient& client, std::string_view name,
                                      std::stop_token stop = {});

// POST /receiver/v1/pairings/{pairingId}/poll {}
ApiResult<Poll> poll_pairing(const ApiClient& client, std::string_view pairing_id, std::stop_token stop = {});

// POST /receiver/v1/heartbeat; the reply's content is not used.
ApiResult<void> send_heartbeat(const ApiClient& client, const Heartbeat& heartbeat,
                               std::stop_token stop = {});

// POST /receiver/v1/claim {"claimId"}
ApiResult<Claimed> claim_task(const ApiClient& client, std::string_view claim_id, std::stop_token stop = {});

// GET /receiver/v1/tasks/{id}
ApiResult<model::Task> fetch_task(const ApiClient& client, std::string_view task_id,
                                  std::stop_token stop = {});

// POST /receiver/v1/tasks/{id}/report {"claimToken","error","output","status"}
ApiResult<model::Task> report_task(const ApiClient& client, std::string_view task_id,
                                   const model::Report& report, std::stop_token stop = {});

// POST /receiver/v1/project-catalog {"operationId","projects","sequence"}
ApiResult<CatalogAck> upload_project_catalog(const ApiClient& client, const model::CatalogSync& sync,
                                             std::stop_token stop = {});

// GET /receiver/v1/project-searches/next
ApiResult<NextProjectSearch> next_project_search(const ApiClient& client, std::stop_token stop = {});

// POST /receiver/v1/project-searches/{id}/report; the reply's content is not used.
ApiResult<void> report_project_search(const ApiClient& client, std::string_view search_id,
                                      const model::SearchReport& report, std::stop_token stop = {});

// POST /receiver/v1/disconnect {}; the reply's content is not used.
ApiResult<void> disconnect_receiver(const ApiClient& client, std::stop_token stop = {});

}  // namespace tidewell::api
