/*
 * Runs one project-search pass for the worker through SearchStep. Under the lock it checks that a
 * search may run and snapshots the catalog scope and settings. It drops a kept report made under
 * another scope or settings, then sets `busy`. Without the lock it either delivers the kept
 * report, or fetches the next search, scans, saves the answer and delivers it. Each stage
 * re-checks the connection and settings under the lock and stops quietly if they moved; run clears
 * `busy` and `scanning_projects` at its end.
 */
#include "worker/project_search.h"

#include "api/endpoints.h"
#include "model/display_text.h"
#include "model/service_paths.h"
#include "model/utf8.h"
#include "model/white_space.h"
#include "project_discovery/search_report.h"

namespace tidewell::worker {
namespace {

constexpr std::size_t kMaxSearchIdBytes = 128;
constexpr std::size_t kMaxQueryChars = 200;

// The same rule as the heartbeat's project_search_enabled, so searches are answered only while the
// service is told they can be.
bool search_allowed(const model::Config& config) {
  return config.allow_remote_project_search &&
         (!config.project_search_roots.empty() || config.include_recent_project_workspaces ||
          !config.workspaces.empty());
}

bool valid_search(const api::ProjectSearch& search, const model::ConnectionIdentity& identity) {
  // The id must be non-empty, at most 128 bytes and free of non-id characters; it must also name
  // this device and still be queued.
  return !search.id.empty() && search.id.size() <= kMaxSearchIdBytes && !model::has_non_id_char(search.id) &&
         search.device_id == identity.device_id && search.status == "queued";
}

// Some character besides white space, at most 200 characters, no control
// character anywhere.
bool valid_query(const std::string& query) {
  auto chars = model::count_chars(query);
  // The limit counts characters, not bytes, and a failed count rejects the query.
  if (!chars || *chars > kMaxQueryChars) return false;
  bool has_text = false;
  for (std::size_t pos = 0; pos < query.size();) {
    // The count succeeded, so each next_char is dereferenced without a check; it moves `pos` past
    // the character read.
    char32_t c = *model::next_char(query, pos);
    if (model::is_control_char(c)) return false;
    if (!model::is_white_space(c)) has_text = true;
  }
  // An empty or all-white-space query fails here.
  return has_text;
}

model::SearchReport failed_report(std::string_view reason) {
  model::SearchReport report;
  report.status = "failed";
  // The reason is cut to kSearchErrorMaxChars printable characters.
  report.error = model::take_printable_chars(reason, model::kSearchErrorMaxChars);
  return report;
}

class SearchStep {
 public:
  SearchStep(Shared& shared, const project_discovery::ScanRunner& runner, kit::Clock& clock,
             const api::ApiClient& client, const model::ConnectionIdentity& identity, std::stop_token stop)
      : shared_(shared), runner_(runner), clock_(clock), client_(client), identity_(identity), stop_(std::move(stop)) {}

  std::optional<std::string> run() {
    std::optional<model::PendingSearchReport> kept;
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!may_search(state)) return std::nullopt;
      // scope_ and config_ are the snapshot that every later check compares against.
      scope_ = *model::current_catalog_scope(state.persisted);
      config_ = state.persisted.config;
      auto& pending = state.persisted.pending_project_search_report;
      // A kept report from another scope or settings is discarded and the change is saved; a
      // failed save returns before `busy` is set.
      if (pending && (pending->scope != scope_ || pending->config != config_)) {
        model::Persisted changed = state.persisted;
        changed.pending_project_search_report.reset();
        if (auto saved = persist_state(shared_, std::move(changed)); !saved) return saved.error();
      }
      kept = state.persisted.pending_project_search_report;
      state.busy = true;
    }
    auto result = kept ? deliver(*kept) : search();
    // Whoever set the flags clears them, whatever happened meanwhile.
    std::lock_guard<std::mutex> guard(shared_.mutex);
    shared_.state.busy = false;
    shared_.state.view.scanning_projects = false;
    return result;
  }

 private:
  bool may_search(const ReceiverState& state) const {
    const model::Persisted& stored = state.persisted;
    return model::same_connection(identity_, stored) && identity_.device_id && state.credential_token &&
           free_for_request(state) && !state.force_heartbeat && !state.view.active && !stored.receipt &&
           !stored.pending_claim && !stored.pending_report && search_allowed(stored.config);
  }

  // The connection and the settings are still those the step started with.
  bool unchanged(const ReceiverState& state) const {
    return model::same_connection(identity_, state.persisted) && state.persisted.config == config_;
  }

  std::optional<std::string> search() {
    auto next = api::next_project_search(client_, stop_);
    if (!next) return next.error().message;
    // No queued search is not an error.
    if (!next->search) return std::nullopt;
    const api::ProjectSearch& search = *next->search;
    // A search failing the checks is reported as invalid, and no folder is scanned for it.
    if (!valid_search(search, identity_)) return kInvalidProjectSearch;
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      if (!unchanged(shared_.state)) return std::nullopt;
      // The flag shows in the window while answer() scans without the lock.
      shared_.state.view.scanning_projects = true;
    }
    // The answer may be a failed report; it is saved and delivered like any other.
    model::PendingSearchReport pending{search.id, scope_, config_, answer(search.query)};
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      ReceiverState& state = shared_.state;
      if (!unchanged(state)) return std::nullopt;
      model::Persisted changed = state.persisted;
      changed.pending_project_search_report = pending;
      // Saved before sending, so a pass that stops before delivery resends this answer next time
      // instead of scanning again.
      if (auto saved = persist_state(shared_, std::move(changed)); !saved) return saved.error();
    }
    return deliver(pending);
  }

  // The report for `query`: the scan's findings, or why there are none.
  model::SearchReport answer(const std::string& query) {
    if (!valid_query(query)) return failed_report(kInvalidSearchQuery);
    auto scan = project_discovery::run_local_scan(runner_, clock_, config_.project_search_roots, config_.workspaces,
                                                  query, config_.include_recent_project_workspaces);
    if (!scan) return failed_report(scan.error());
    return project_discovery::build_search_report(std::move(scan).value(), config_.workspaces);
  }

  std::optional<std::string> deliver(const model::PendingSearchReport& pending) {
    {
      std::lock_guard<std::mutex> guard(shared_.mutex);
      const ReceiverState& state = shared_.state;
      // Delivery is dropped silently if the connection, settings, search permission or scope
      // moved; the kept report stays for run to judge on its next pass.
      if (!unchanged(state) || !search_allowed(state.persisted.config) ||
          model::current_catalog_scope(state.persisted) != pending.scope) {
        return std::nullopt;
      }
    }
    auto sent = api::report_project_search(client_, pending.search_id, pending.report, stop_);

    std::lock_guard<std::mutex> guard(shared_.mutex);
    ReceiverState& state = shared_.state;
    if (!model::same_connection(identity_, state.persisted)) return std::nullopt;
    if (!sent) {
      const std::uint16_t status = sent.error().status;
      // Only 400, 404, 409 and 410 drop the kept report as refused; any other failure keeps it for
      // a retry. The message is returned either way.
      if (status != 400 && status != 404 && status != 409 && status != 410) return sent.error().message;
      model::Persisted changed = state.persisted;
      changed.pending_project_search_report.reset();
      if (auto saved = persist_state(shared_, std::move(changed)); !saved) return saved.error();
      return sent.error().message;
    }
    // Cleared only if the kept report is still this one, so a newer kept report is not lost.
    if (state.persisted.pending_project_search_report == pending) {
      model::Persisted changed = state.persisted;
      changed.pending_project_search_report.reset();
      if (auto saved = persist_state(shared_, std::move(changed)); !saved) return saved.error();
    }
    state.view.error.reset();
    return std::nullopt;
  }

  Shared& shared_;
  const project_discovery::ScanRunner& runner_;
  kit::Clock& clock_;
  const api::ApiClient& client_;
  const model::ConnectionIdentity& identity_;
  std::stop_token stop_;
  model::CatalogScope scope_;
  model::Config config_;
};

}  // namespace

std::optional<std::string> handle_project_search(Shared& shared, const project_discovery::ScanRunner& runner,
                                                 kit::Clock& clock, const api::ApiClient& client,
                                                 const model::ConnectionIdentity& identity, std::stop_token stop) {
  return SearchStep(shared, runner, clock, client, identity, std::move(stop)).run();
}

}  // namespace tidewell::worker
