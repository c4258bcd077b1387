/*
 * Answers requests under /receiver/v1/ as a service that accepts everything, matching method and
 * path in a fixed order in default_reply. Paths that carry an id are split by segment_before,
 * which also percent-decodes the id. Task report and catalog bodies are parsed as JSON and echoed
 * back in part, and a body that is not a JSON object gets 400. Everything unmatched, including
 * methods other than GET and POST, gets 404.
 */
#include "support/test_service/default_replies.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tidewell::testing {

namespace {

using nlohmann::json;

constexpr std::string_view kPrefix = "/receiver/v1/";

Reply ok(const json& value) { return Reply::json(200, value.dump()); }

Reply not_found() { return Reply::json(404, R"({"error":{"message":"Not found"}})"); }

Reply bad_request() { return Reply::json(400, R"({"error":{"message":"Bad request"}})"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%"; otherwise the "%" is kept as it is, so "a%2Fb"
    // decodes to "a/b" but "a%zz" stays unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// `rest` is "<id><suffix>" with a non-empty id free of "/": the id, decoded.
std::optional<std::string> segment_before(std::string_view rest, std::string_view suffix) {
  // The strict size test rejects an empty id: "/poll" alone does not match, while "abc/poll"
  // yields "abc".
  if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) return std::nullopt;
  const std::string_view id = rest.substr(0, rest.size() - suffix.size());
  // The slash check runs on the raw id, so an encoded "%2F" passes and then decodes to "/".
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decoded(id);
}

json running_task(const std::string& id) {
  return {{"id", id},
          {"title", ""},
          {"agent", "codex"},
          {"workspaceId", ""},
          {"prompt", ""},
          {"saveAgentHistory", true},
          {"status", "running"},
          {"output", ""},
          {"error", nullptr},
          {"cancelRequested", false},
          {"claimToken", nullptr}};
}

Reply reported_task(const std::string& id, const std::string& body) {
  // Passing false makes parse return a discarded value instead of throwing; that value is not an
  // object, so the request gets 400.
  const json report = json::parse(body, nullptr, false);
  if (!report.is_object()) return bad_request();
  json task = running_task(id);
  // Only these four fields are taken from the report; anything else in it is dropped.
  for (const char* key : {"status", "output", "error", "claimToken"}) {
    if (report.contains(key)) task[key] = report[key];
  }
  return ok(task);
}

Reply catalog_ack(const std::string& body) {
  const json sync = json::parse(body, nullptr, false);
  if (!sync.is_object() || !sync.contains("operationId") || !sync.contains("sequence") ||
      !sync.contains("projects")) {
    return bad_request();
  }
  return ok({{"operationId", sync["operationId"]},
             {"sequence", sync["sequence"]},
             {"catalogRevision", sync["sequence"]},
             {"projects", sync["projects"]}});
}

}  // namespace

Reply default_reply(const Request& request) {
  std::string_view path = request.path;
  // With no "?", find returns npos and the whole path is kept.
  path = path.substr(0, path.find('?'));
  if (!path.starts_with(kPrefix)) return not_found();
  const std::string_view rest = path.substr(kPrefix.size());
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";

  if (post && rest == "pairings") {
    return ok({{"pairingId", "5f0c6a0e-8d4b-4a57-9b61-2f3e7c1d9a44"},
               {"code", "A1B2C3D4E5"},
               {"pairingToken", std::string(43, 'T')},
               {"expiresAt", "2099-01-01T00:00:00Z"}});
  }
  // 9 is the length of "pairings/"; the 17 and 6 below are the lengths of "project-searches/" and
  // "tasks/".
  if (post && rest.starts_with("pairings/") && segment_before(rest.substr(9), "/poll")) {
    return ok({{"status", "pending"}});
  }
  if (post && (rest == "heartbeat" || rest == "disconnect")) return ok(json::object());
  if (post && rest == "claim") return ok({{"task", nullptr}});
  if (get && rest == "project-searches/next") return ok({{"search", nullptr}});
  if (post && rest == "project-catalog") return catalog_ack(request.body);
  if (post && rest.starts_with("project-searches/") && segment_before(rest.substr(17), "/report")) {
    return ok(json::object());
  }
  if (rest.starts_with("tasks/")) {
    const std::string_view task = rest.substr(6);
    // A GET needs exactly one non-empty segment; "tasks/" or "tasks/a/b" falls through to 404.
    if (get && task.find('/') == std::string_view::npos && !task.empty()) {
      return ok(running_task(percent_decoded(task)));
    }
    if (post) {
      if (auto id = segment_before(task, "/report")) return reported_task(*id, request.body);
    }
  }
  return not_found();
}

}  // namespace tidewell::testing
