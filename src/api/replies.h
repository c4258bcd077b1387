#pragma once
// The records the service answers with. Readers check JSON types only and
// skip members they do not know; what a value must say is checked by the code
// that uses it. Each record reads from its object form or its array form
// (members in the order declared here).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "model/json.h"
#include "model/task.h"

namespace tidewell::api {

// The answer to starting a pairing. The token is a secret: it goes to the
// credential store and nowhere else.
struct PairResponse {
  std::string pairing_id;
  std::string code;  // shown to the person
  std::string pairing_token;
  std::string expires_at;
};

// The pairing's state while waiting for approval.
struct Poll {
  std::string status;  // "paired" together with a device id completes the pairing
  std::optional<std::string> device_id;
  std::optional<std::string> expires_at;
};

// The answer to a claim: nothing when there is no task to run.
struct Claimed {
  std::optional<model::Task> task;
};

// The service's acknowledgement of a catalog upload.
struct CatalogAck {
  std::string operation_id;
  std::uint64_t sequence = 0;
  std::uint64_t catalog_revision = 0;
  std::vector<model::CatalogProject> projects;
};

// A project search the service asks this computer to run.
struct ProjectSearch {
  std::string id;
  std::string device_id;
  std::string query;
  std::string status;  // only "queued" searches run
};

// The next waiting search, if any.
struct NextProjectSearch {
  std::optional<ProjectSearch> search;
};

Result<PairResponse> parse_pair_response(const model::JsonValue& value);
Result<Poll> parse_poll(const model::JsonValue& value);
Result<Claimed> parse_claimed(const model::JsonValue& value);
Result<CatalogAck> parse_catalog_ack(const model::JsonValue& value);
Result<ProjectSearch> parse_project_search(const model::JsonValue& value);
Result<NextProjectSearch> parse_next_project_search(const model::JsonValue& value);

// The pairing start is accepted only when `pairingId` is a UUID text (32 hex
// digits, 8-4-4-4-12 hyphenated, that form in braces, or "urn:uuid:" in any
// case before it), `code` is 10 hex digits, `pairingToken` is 43 ASCII
// letters, digits, "-" or "_", and `expiresAt` is an RFC 3339 date-time.
// Otherwise: "The server returned an invalid pairing response."
Result<void> check_pair_response(const PairResponse& reply);

}  // namespace tidewell::api
