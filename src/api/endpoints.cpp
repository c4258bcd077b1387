/*
 * Maps each service endpoint onto one call of api_request or api_request_ignoring_reply. Each
 * function builds a JSON body from its arguments and a path under kRoot, and names the reader that
 * turns a 2xx reply into its record. Failures and cancellation come back unchanged from the
 * request routine. The exception is a body that cannot be built, which fails with the "Cannot
 * reach" sentence before anything is sent.
 */
#include "api/endpoints.h"

#include <utility>

#include "api/api_request.h"
#include "api/host_platform.h"
#include "model/service_paths.h"

namespace tidewell::api {

using model::encode_path_segment;
using model::JsonValue;

namespace {

constexpr std::string_view kRoot = "/receiver/v1/";

std::string endpoint(std::string_view rest) { return std::string(kRoot) + std::string(rest); }

// "/receiver/v1/<collection>/<id><suffix>"
std::string endpoint(std::string_view collection, std::string_view id, std::string_view suffix = "") {
  // Example: endpoint("tasks", id, "/report") gives "/receiver/v1/tasks/<encoded id>/report". Only
  // the id is encoded; the collection and the suffix go in as written.
  return endpoint(collection) + "/" + encode_path_segment(id) + std::string(suffix);
}

}  // namespace

// Checks the id exactly as endpoint would place it, so true here means api_exchange will not
// refuse the path because of this id. An id that encodes to empty text fails, since
// has_dot_segment treats an empty segment as a dot segment.
bool fits_path_segment(std::string_view id) { return !has_dot_segment(encode_path_segment(id)); }

ApiResult<PairResponse> start_pairing(const ApiClient& client, std::string_view name, std::stop_token stop) {
  JsonValue body = JsonValue::object();
  body["name"] = name;
  body["platform"] = kHostPlatform;
  return api_request(client, HttpMethod::post, endpoint("pairings"), body, parse_pair_response,
                     std::move(stop));
}

ApiResult<Poll> poll_pairing(const ApiClient& client, std::string_view pairing_id, std::stop_token stop) {
  // The poll carries an empty JSON object, so its request goes out with a JSON Content-Type like
  // the other POSTs.
  return api_request(client, HttpMethod::post, endpoint("pairings", pairing_id, "/poll"), JsonValue::object(),
                     parse_poll, std::move(stop));
}

ApiResult<void> send_heartbeat(const ApiClient& client, const Heartbeat& heartbeat, std::stop_token stop) {
  JsonValue workspaces = JsonValue::array();
  for (const auto& workspace : heartbeat.workspaces) {
    // Each workspace becomes an object of id and label only.
    workspaces.push_back({{"id", workspace.id}, {"label", workspace.label}});
  }
  JsonValue body = JsonValue::object();
  body["agents"] = heartbeat.agents;
  body["historyControlAgents"] = heartbeat.history_control_agents;
  body["paused"] = heartbeat.paused;
  body["projectSearchEnabled"] = heartbeat.project_search_enabled;
  body["workspaces"] = std::move(workspaces);
  return api_request_ignoring_reply(client, HttpMethod::post, endpoint("heartbeat"), body, std::move(stop));
}

ApiResult<Claimed> claim_task(const ApiClient& client, std::string_view claim_id, std::stop_token stop) {
  JsonValue body = JsonValue::object();
  body["claimId"] = claim_id;
  return api_request(client, HttpMethod::post, endpoint("claim"), body, parse_claimed, std::move(stop));
}

ApiResult<model::Task> fetch_task(const ApiClient& client, std::string_view task_id, std::stop_token stop) {
  // A GET sends no body; std::nullopt also makes request_headers blank the Content-Type.
  return api_request(client, HttpMethod::get, endpoint("tasks", task_id), std::nullopt, model::parse_task,
                     std::move(stop));
}

ApiResult<model::Task> report_task(const ApiClient& client, std::string_view task_id,
                                   const model::Report& report, std::stop_token stop) {
  return api_request(client, HttpMethod::post, endpoint("tasks", task_id, "/report"),
                     model::report_value(report), model::parse_task, std::move(stop));
}

ApiResult<CatalogAck> upload_project_catalog(const ApiClient& client, const model::CatalogSync& sync,
                                             std::stop_token stop) {
  JsonValue projects = JsonValue::array();
  // Every project must convert before the upload is sent, so one failure drops the whole catalog.
  for (const auto& project : sync.projects) {
    auto value = model::catalog_project_value(project);
    if (!value) return api_failure(kCannotReach);  // a path without a Unicode form cannot be sent
    projects.push_back(std::move(value).value());
  }
  JsonValue body = JsonValue::object();
  body["operationId"] = sync.operation_id;
  body["projects"] = std::move(projects);
  body["sequence"] = sync.sequence;
  return api_request(client, HttpMethod::post, endpoint("project-catalog"), body, parse_catalog_ack,
                     std::move(stop));
}

ApiResult<NextProjectSearch> next_project_search(const ApiClient& client, std::stop_token stop) {
  return api_request(client, HttpMethod::get, endpoint("project-searches/next"), std::nullopt,
                     parse_next_project_search, std::move(stop));
}

ApiResult<void> report_project_search(const ApiClient& client, std::string_view search_id,
                                      const model::SearchReport& report, std::stop_token stop) {
  auto body = model::search_report_value(report);
  if (!body) return api_failure(kCannotReach);  // a path without a Unicode form cannot be sent
  // This path comes from the model's helper instead of endpoint, so the search id is placed and
  // encoded there.
  return api_request_ignoring_reply(client, HttpMethod::post, model::project_search_report_path(search_id),
                                    std::move(body).value(), std::move(stop));
}

ApiResult<void> disconnect_receiver(const ApiClient& client, std::stop_token stop) {
  // The body is an empty object; success needs only a 2xx reply whose body parses as JSON.
  return api_request_ignoring_reply(client, HttpMethod::post, endpoint("disconnect"), JsonValue::object(),
                                    std::move(stop));
}

}  // namespace tidewell::api
