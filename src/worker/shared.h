#pragma once
// The one state every part of the running receiver shares, behind one lock.
//
// Rules for everyone who takes the lock:
// - hold it briefly: never across a request, a process wait, a scan or a sleep;
// - after such a wait, take it again and apply a result only while
//   `same_connection` still holds for the identity taken before the wait;
// - change the stored state only on a copy, saved with `persist_state`, which
//   makes the copy live only when the save succeeded.

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "kit/channel.h"
#include "kit/result.h"
#include "kit/stop_signal.h"
#include "model/approval_request.h"
#include "model/catalog.h"
#include "model/persisted.h"
#include "model/receiver_view.h"

namespace tidewell::worker {

struct ReceiverState {
  // The live copy of the state file.
  model::Persisted persisted;
  // What the window sees.
  model::ReceiverStateView view;

  // Runtime members, never saved.
  std::deque<model::ApprovalRequest> approval_queue;  // behind the one shown in `view.active`
  std::optional<std::string> credential_token;
  std::optional<model::ProjectScanResult> last_scan_result;
  std::optional<kit::Sender<model::ApprovalAnswer>> approval_answer_sender;  // while a task runs
  std::optional<kit::StopSender> stop_sender;                               // while a task runs
  bool busy = false;  // a request that changes the connection or task state is under way
  bool update_installing = false;
  bool force_heartbeat = true;
  // A final report whose save failed, kept with its task so the finished
  // result is still delivered; a real restart (receipt, no report anywhere)
  // is reported as interrupted instead.
  struct UnsavedReport {
    std::string task_id;
    model::Report report;
  };
  std::optional<UnsavedReport> unsaved_report;
};

// No request that changes the connection or task state is under way, no
// update installs and no agent or project scan runs.
inline bool free_for_request(const ReceiverState& state) {
  return !state.busy && !state.update_installing && !state.view.scanning_agents && !state.view.scanning_projects;
}

// Writes a whole state to the state file.
using StateSaver = std::function<Result<void>(const std::filesystem::path&, const model::Persisted&)>;

struct Shared {
  Shared(std::filesystem::path settings_file, ReceiverState state, StateSaver saver);

  const std::filesystem::path settings_file;
  const StateSaver saver;
  std::mutex mutex;
  ReceiverState state;  // only with `mutex` held
};

// The state built at start from the loaded file: the initial view, agent
// detection still to run, and "Opening saved connection" when a pairing is
// stored.
ReceiverState make_receiver_state(model::Persisted loaded);

// The window's view of a freshly loaded state.
model::ReceiverStateView initial_receiver_view(const model::Persisted& loaded);

// Saves `changed` and makes it the live stored state when the save
// succeeded; otherwise nothing changes and the save's sentence comes back.
// Call with the lock held.
Result<void> persist_state(Shared& shared, model::Persisted changed);

}  // namespace tidewell::worker
