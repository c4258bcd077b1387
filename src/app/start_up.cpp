/*
 * Starts the receiver. A separate thread opens the saved pairing credential while the calling
 * thread marks agents as scanning, runs one agent detection on a copy of the settings, and then
 * hands over to the worker loop. The credential thread and the worker both change receiver state
 * only under `shared.mutex`. The credential read runs in a detached job bounded by the worker
 * clock, so a slow credential store cannot hold the start past its limit.
 */
#include "app/start_up.h"

#include <mutex>
#include <thread>
#include <utility>

#include "app/agent_detection.h"
#include "kit/detached_job.h"
#include "storage/pairing_credential.h"

namespace tidewell::app {
namespace {

// `now + limit`, or the end of time when that cannot be represented.
kit::Clock::Instant deadline_after(kit::Clock::Instant now, std::chrono::milliseconds limit) {
  using std::chrono::milliseconds;
  // Compares against the room left before the clock's maximum instead of adding first, so a huge
  // limit saturates rather than overflowing; for example, a limit of `milliseconds::max()` yields
  // `Instant::max()`.
  if (limit >= std::chrono::duration_cast<milliseconds>(kit::Clock::Instant::max() - now)) {
    return kit::Clock::Instant::max();
  }
  return now + limit;
}

}  // namespace

void open_saved_credential(const std::string& credential_id, worker::Shared& shared,
                           const StartUpContext& context, std::stop_token stop) {
  kit::Clock& clock = context.worker.clock;
  const kit::Clock::Instant deadline = deadline_after(clock.now(), context.credential_limit);
  // The job keeps the store and its own copy of the id: it may still be
  // waiting on the store long after this wait has given up.
  auto job =
      kit::DetachedJob<Result<std::string>>::start([store = context.credentials, account = credential_id] {
        return storage::load_pairing_credential(*store, account);
      });
  auto answer = job.wait_until(clock, deadline, stop);
  // Only a stop that cut the wait short returns without touching state; a timeout falls through,
  // so its failure is shown.
  if (!answer.ended && stop.stop_requested()) return;

  std::lock_guard lock(shared.mutex);
  worker::ReceiverState& state = shared.state;
  // The pairing may have been replaced or removed while the store was read; the answer then
  // belongs to another credential and is dropped.
  if (!state.persisted.pairing || state.persisted.pairing->credential_id != credential_id) return;
  state.view.loading_connection = false;
  // Both a timeout (no value) and a store error reach the failure branch; only an ok result stores
  // the token.
  if (answer.value && answer.value->ok()) {
    state.credential_token = std::move(**answer.value);
    return;
  }
  state.view.connection = kConnectionUnavailable;
  // A timeout carries no error of its own, so the storage module's no-answer text is shown.
  state.view.error = answer.value ? answer.value->error() : std::string(storage::kCredentialNoAnswer);
}

void start_receiver(std::optional<std::string> credential_id, worker::Shared& shared,
                    const StartUpContext& context, std::stop_token stop) {
  // Declared first, so its destructor joins the credential thread when this function returns; the
  // by-reference captures of `shared` and `context` rely on that join.
  std::jthread credential;
  if (credential_id) {
    credential = std::jthread([&shared, &context, stop, id = std::move(*credential_id)] {
      open_saved_credential(id, shared, context, stop);
    });
  }

  model::Config settings;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.view.scanning_agents = true;
    // The settings are copied under the lock so that detection runs without holding it.
    settings = shared.state.persisted.config;
  }
  detect_and_store_agents(std::move(settings), shared, context.detection);

  worker::run_worker(shared, context.worker, stop);
}

}  // namespace tidewell::app
