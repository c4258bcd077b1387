/*
 * Scripts the service's side of pairing, task claims and task checks on a TestService, and reads
 * back what the receiver sent. The constructor installs the pairing answer and a pending poll;
 * approve_pairing replaces the poll handler, because handle overwrites a route's handler. Offers
 * are queued on the claim route, so each answers exactly one claim, in offer order, ahead of any
 * handler. Reports and checks are not scripted here; they are read from the service's log by path.
 */
#include "support/test_service/service_story.h"

#include <algorithm>

namespace tidewell::testing {
namespace {

using nlohmann::json;

std::string task_path(const std::string& task_id) { return "/receiver/v1/tasks/" + task_id; }

std::string poll_path() { return std::string("/receiver/v1/pairings/") + ServiceStory::kPairingId + "/poll"; }

// A body that failed to parse is a discarded value rather than an object, so it never counts as
// final; neither does an object without a status.
bool is_final(const json& report) {
  return report.is_object() && report.contains("status") && report["status"] != "running" &&
         report["status"] != "needs_approval";
}

}  // namespace

// Held through a shared_ptr that the claim handlers capture, so counting stays valid even if the
// story is destroyed before the service's handlers run.
struct ServiceStory::Claims {
  std::mutex mutex;
  std::map<std::string, std::size_t> answered;  // task id -> claims answered with it
};

ServiceStory::ServiceStory(TestService& service) : service_(service), claims_(std::make_shared<Claims>()) {
  service_.handle("POST", "/receiver/v1/pairings", [](const Request&) {
    return Reply::json(200, json{{"pairingId", kPairingId},
                                 {"code", kCode},
                                 {"pairingToken", kPairingToken},
                                 {"expiresAt", "2099-01-01T00:00:00Z"}}
                                .dump());
  });
  service_.handle("POST", poll_path(), [](const Request&) { return Reply::json(200, R"({"status":"pending"})"); });
}

void ServiceStory::approve_pairing() {
  service_.handle("POST", poll_path(), [](const Request&) {
    return Reply::json(200, json{{"status", "paired"}, {"deviceId", kDeviceId}}.dump());
  });
}

json ServiceStory::task(const std::string& id, const std::string& agent, const std::string& workspace_id,
                        const std::string& prompt) {
  // The claim token derives from the id, so "t1" gives "claim-t1".
  return {{"id", id},
          {"title", "Task " + id},
          {"agent", agent},
          {"workspaceId", workspace_id},
          {"prompt", prompt},
          {"saveAgentHistory", false},
          {"status", "running"},
          {"output", ""},
          {"error", nullptr},
          {"cancelRequested", false},
          {"claimToken", "claim-" + id}};
}

void ServiceStory::offer(const json& task) {
  // The handler keeps its own copy of the task and counts under the claims mutex, since connection
  // threads answer claims concurrently.
  service_.queue("POST", "/receiver/v1/claim", [claims = claims_, task](const Request&) {
    std::lock_guard lock(claims->mutex);
    ++claims->answered[task["id"].get<std::string>()];
    return Reply::json(200, json{{"task", task}}.dump());
  });
}

void ServiceStory::cancel(const std::string& task_id) {
  service_.handle("GET", task_path(task_id), [task_id](const Request&) {
    // Built from task() with agent "codex" and an empty workspace and prompt, so the answer
    // reflects neither what was offered nor earlier reports.
    json cancelled = task(task_id, "codex", "", "");
    cancelled["cancelRequested"] = true;
    return Reply::json(200, cancelled.dump());
  });
}

std::vector<json> ServiceStory::reports(const std::string& task_id) const {
  std::vector<json> bodies;
  for (const Request& request : service_.requests_to("POST", task_path(task_id) + "/report")) {
    // Parsed without exceptions: a body that is not JSON stays in the list as a discarded value,
    // keeping the list aligned with the logged reports.
    bodies.push_back(json::parse(request.body, nullptr, false));
  }
  return bodies;
}

std::vector<json> ServiceStory::final_reports(const std::string& task_id) const {
  std::vector<json> found = reports(task_id);
  found.erase(std::remove_if(found.begin(), found.end(), [](const json& r) { return !is_final(r); }), found.end());
  return found;
}

std::optional<json> ServiceStory::wait_for_final_report(const std::string& task_id,
                                                        std::chrono::milliseconds limit) const {
  const std::string path = task_path(task_id) + "/report";
  // The predicate runs under the service lock, so it reads only the log it is handed. Once it
  // holds, final_reports finds the same request, so front() has an element.
  bool came = service_.wait_until(
      [&](const std::vector<Request>& requests) {
        return std::any_of(requests.begin(), requests.end(), [&](const Request& r) {
          return r.method == "POST" && r.path == path && is_final(json::parse(r.body, nullptr, false));
        });
      },
      limit);
  if (!came) return std::nullopt;
  return final_reports(task_id).front();
}

std::size_t ServiceStory::times_claimed(const std::string& task_id) const {
  std::lock_guard lock(claims_->mutex);
  auto found = claims_->answered.find(task_id);
  // A task never offered, or offered but not yet claimed, gives 0.
  return found == claims_->answered.end() ? 0 : found->second;
}

// Counts GET requests to the task's exact path; a query string would make it a different path.
std::size_t ServiceStory::checks(const std::string& task_id) const {
  return service_.requests_to("GET", task_path(task_id)).size();
}

}  // namespace tidewell::testing
