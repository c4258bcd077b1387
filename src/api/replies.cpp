/*
 * Turns parsed JSON replies into the record types the endpoints return, and checks the shape of a
 * pairing reply. Each parse_ function fills a default record through a RecordReader, naming the
 * required and optional members and the reader for each. It returns the reader's failure if any
 * member failed. check_pair_response is a separate step the caller runs after parse_pair_response.
 */
#include "api/replies.h"

#include "model/rfc3339.h"
#include "model/service_paths.h"

namespace tidewell::api {

using model::JsonValue;
using model::read_text;
using model::RecordReader;

Result<PairResponse> parse_pair_response(const JsonValue& value) {
  PairResponse out;
  RecordReader r(value, "PairResponse", 4);
  r.required("pairingId", out.pairing_id, read_text);
  r.required("code", out.code, read_text);
  r.required("pairingToken", out.pairing_token, read_text);
  r.required("expiresAt", out.expires_at, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<Poll> parse_poll(const JsonValue& value) {
  Poll out;
  RecordReader r(value, "Poll", 3);
  r.required("status", out.status, read_text);
  r.optional("deviceId", out.device_id, read_text);
  r.optional("expiresAt", out.expires_at, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<Claimed> parse_claimed(const JsonValue& value) {
  Claimed out;
  RecordReader r(value, "Claimed", 1);
  // A nested task, when present, is read with the same parse_task that reads a fetched task.
  r.optional("task", out.task, model::parse_task);
  if (!r.ok()) return r.failure();
  return out;
}

Result<CatalogAck> parse_catalog_ack(const JsonValue& value) {
  CatalogAck out;
  RecordReader r(value, "CatalogAck", 4);
  r.required("operationId", out.operation_id, read_text);
  r.required("sequence", out.sequence, model::read_u64);
  r.required("catalogRevision", out.catalog_revision, model::read_u64);
  r.required("projects", out.projects, model::catalog_projects_from_value);
  if (!r.ok()) return r.failure();
  return out;
}

Result<ProjectSearch> parse_project_search(const JsonValue& value) {
  ProjectSearch out;
  RecordReader r(value, "ProjectSearch", 4);
  r.required("id", out.id, read_text);
  r.required("deviceId", out.device_id, read_text);
  r.required("query", out.query, read_text);
  r.required("status", out.status, read_text);
  if (!r.ok()) return r.failure();
  return out;
}

Result<NextProjectSearch> parse_next_project_search(const JsonValue& value) {
  NextProjectSearch out;
  RecordReader r(value, "NextProjectSearch", 1);
  // When search is absent, out.search stays empty and the reply still succeeds.
  r.optional("search", out.search, parse_project_search);
  if (!r.ok()) return r.failure();
  return out;
}

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Accepts four spellings: 32 bare hex digits, 38 characters in braces, "urn:uuid:" in any case
// followed by 36, or a plain 36 with hyphens at 8, 13, 18 and 23. A braced form must keep its
// hyphens: 32 digits in braces is 34 long and fails.
bool is_uuid_text(std::string_view text) {
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == 32) return all_hex(text);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    return is_hyphenated_uuid(text.substr(1, 36));
  }
  if (text.size() == kUrnPrefix.size() + 36 &&
      equal_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
    return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
  }
  return is_hyphenated_uuid(text);
}

}  // namespace

Result<void> check_pair_response(const PairResponse& reply) {
  // Every field must pass. The code must be 10 hex digits, the token 43 characters with no non-id
  // character, and expiresAt must read as RFC 3339. Any failure gives the same sentence, without
  // saying which field failed.
  const bool valid = is_uuid_text(reply.pairing_id) && reply.code.size() == 10 && all_hex(reply.code) &&
                     reply.pairing_token.size() == 43 && !model::has_non_id_char(reply.pairing_token) &&
                     model::read_rfc3339(reply.expires_at).ok();
  if (!valid) return fail("The server returned an invalid pairing response.");
  return {};
}

}  // namespace tidewell::api
