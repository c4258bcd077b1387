#pragma once
// Everything the receiver keeps across restarts: the content of the state
// file. The pairing token is never part of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog.h"
#include "model/config.h"
#include "model/pairing.h"
#include "model/task_outbox.h"

namespace tidewell::model {

struct Persisted {
  Config config;
  std::optional<Pairing> pairing;
  std::optional<std::string> pending_claim;  // claim id of an unanswered claim
  std::optional<Receipt> receipt;            // the claimed task awaiting confirmation
  std::optional<Report> pending_report;      // its final report; only with a receipt
  std::optional<SavedAgentSession> last_agent_session;
  std::vector<CatalogProject> project_catalog;  // as last acknowledged
  std::optional<CatalogScope> project_catalog_scope;
  std::optional<CatalogSync> project_catalog_sync;  // upload awaiting acknowledgement
  std::uint64_t project_catalog_sequence = 0;       // of the last queued upload
  std::optional<PendingSearchReport> pending_project_search_report;

  friend bool operator==(const Persisted&, const Persisted&) = default;
};

// The highest catalog sequence the receiver gives out itself (2^53 - 1), so
// every number it writes stays exact in any JSON reader.
inline constexpr std::uint64_t kMaxCatalogSequence = 9007199254740991ULL;

// The state of a receiver that has no state file: default settings (paused),
// nothing else.
Persisted default_persisted();

// Appends the compact JSON text; fails only on a path without a Unicode form,
// leaving `out` as it was.
Result<void> write_persisted(const Persisted& state, std::string& out);

// Reads a whole state file. Its failure texts are for tests, not for people.
Result<Persisted> read_persisted_json(std::string_view bytes);

}  // namespace tidewell::model
