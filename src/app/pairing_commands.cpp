/*
 * Implements the three connection commands over the shared receiver state. Each one checks its
 * preconditions under `context.shared.mutex`, copies what it needs, and releases the lock before
 * any service or credential-store call. `begin_pairing` and `disconnect` set `state.busy` before
 * releasing the lock and clear it afterwards, with a `kit::OnUnwind` guard calling `clear_busy` as
 * a fallback. Every state change is made on a copy of `state.persisted` and saved through
 * `worker::persist_state`, and the in-memory view changes only after that save succeeds.
 * Credentials that end up unused are deleted outside the lock through `forget_credential`.
 */
#include "app/pairing_commands.h"

#include <mutex>
#include <optional>
#include <string>

#include "api/endpoints.h"
#include "kit/on_unwind.h"
#include "model/uuid.h"
#include "platform/random.h"
#include "project_discovery/project_catalog.h"
#include "project_discovery/settings_validation.h"
#include "storage/pairing_credential.h"
#include "updates/update_status.h"
#include "worker/agent_availability.h"
#include "worker/worker_loop.h"

namespace tidewell::app {
namespace {

// Sentences sent to the window as refusals; `refuse` turns one into a failed result.
constexpr std::string_view kResolveBeforePairing =
    "Resolve the current task or connection request before pairing again.";
constexpr std::string_view kDisconnectFirst = "Disconnect the current computer pairing first.";
constexpr std::string_view kSettingsChanged = "Receiver settings changed. Start pairing again.";
constexpr std::string_view kCredentialUnavailable =
    "The saved receiver credential is unavailable. Review the system credential prompt, then restart the "
    "receiver. This computer has not been disconnected.";
constexpr std::string_view kWaitBeforeDisconnecting =
    "Wait for the task or connection request to finish before disconnecting.";
constexpr std::string_view kStillOpening =
    "The saved connection is still opening. Review the operating system's credential prompt.";
constexpr std::string_view kWaitForDetection = "Wait for agent detection to finish before resuming.";
constexpr std::string_view kWaitForDelivery =
    "Wait for the previous task's status to be delivered before resuming.";
constexpr std::string_view kPairFirst = "Pair this computer first.";
constexpr std::string_view kChooseFolder = "Choose at least one project folder before receiving tasks.";
constexpr std::string_view kNoAgent =
    "Install and sign in to an agent, or choose its native executable in settings.";

// Connection labels shown after a pairing starts and after a disconnect completes.
constexpr std::string_view kWaitingForApproval = "Waiting for approval in Tidewell";
constexpr std::string_view kNotPaired = "Not paired";

using Lock = std::lock_guard<std::mutex>;

// The request's flag, cleared by its owner on an exception's way out.
void clear_busy(CommandContext& context) {
  Lock lock(context.shared.mutex);
  context.shared.state.busy = false;
}

// Copies the constant sentence into the owned string that the failure type holds.
Failure<std::string> refuse(std::string_view sentence) { return fail(std::string(sentence)); }

// Gives the stored pairing's credential id, whether that pairing is pending or approved, or
// nothing when unpaired. `pair` compares this value before and after its unlocked work.
std::optional<std::string> stored_credential_id(const worker::ReceiverState& state) {
  if (!state.persisted.pairing) return std::nullopt;
  return state.persisted.pairing->credential_id;
}

// An approved pairing whose authorization has not run out.
bool approved_and_current(const std::optional<model::Pairing>& pairing, kit::Clock::UtcTime now) {
  // A pairing without a `device_id`, or an approved one that has expired, does not count, so
  // `begin_pairing` lets a new pairing replace it.
  return pairing && pairing->device_id && !worker::pairing_expiry_passed(*pairing, now);
}

// Deletes a pairing token the receiver no longer uses; whether that worked
// changes nothing for the caller.
void forget_credential(const CommandContext& context, const std::optional<std::string>& credential_id) {
  if (credential_id) (void)storage::remove_pairing_credential(context.credentials, *credential_id);
}

// The reply's token is a secret: it ends in the credential store and in
// memory, and nowhere else. Wipes it on every other way out.
struct WipedToken {
  // Holds a reference, so the wipe reaches `reply.pairing_token` itself when `pair` returns, after
  // the token has been copied into the store and into `state.credential_token`.
  std::string& token;
  ~WipedToken() { platform::wipe(token); }
};

// From the lock's first release to the end of the pairing. `config` and
// `noted` are what the command started from.
Result<void> pair(CommandContext& context, const model::Config& config,
                  const std::optional<std::string>& noted) {
  // Checked before any network call; a failure returns the validator's own result.
  if (auto valid = project_discovery::validate_config(config); !valid) return valid;
  // The two `std::nullopt` arguments build a client with no token and no device id.
  auto client = api::build_api_client(config.api_root, std::nullopt, std::nullopt, context.http);
  if (!client) return client.failure();
  auto started = api::start_pairing(*client, config.name);
  if (!started) return fail(std::move(started.error().message));
  api::PairResponse& reply = *started;
  WipedToken wiped{reply.pairing_token};
  // Checked after `wiped` exists, so the token of a rejected reply is wiped too.
  if (auto checked = api::check_pair_response(reply); !checked) return checked;

  // A fresh random UUID names the store entry, so the new token never overwrites the credential of
  // the pairing it may replace.
  const std::string credential_id = model::uuid_string(model::uuid_v4(platform::random_bytes<16>()));
  if (auto saved = storage::save_pairing_credential(context.credentials, credential_id, reply.pairing_token);
      !saved) {
    return saved;
  }

  // Credentials to delete once the lock is released, and the answer.
  std::optional<std::string> unused_credential;
  Result<void> outcome;
  {
    Lock lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    // The lock was open during the request and the store call. If the API root or the stored
    // credential changed meanwhile, the new token is discarded and the person must start again.
    if (state.persisted.config.api_root != config.api_root || stored_credential_id(state) != noted) {
      unused_credential = credential_id;
      outcome = refuse(kSettingsChanged);
    } else {
      // Remembered so its credential can be deleted once the new pairing is saved.
      std::optional<model::Pairing> old = state.persisted.pairing;
      model::Persisted changed = state.persisted;
      changed.pairing =
          model::Pairing{reply.pairing_id, reply.code, reply.expires_at, credential_id, std::nullopt};
      project_discovery::reset_project_catalog_state(changed);
      // Stored paused, so receiving only starts through `set_paused` and its resume checks.
      changed.config.paused = true;
      // On a failed save the in-memory state stays as it was, and the newly saved credential is
      // the one deleted.
      if (auto saved = worker::persist_state(context.shared, std::move(changed)); !saved) {
        unused_credential = credential_id;
        outcome = saved;
      } else {
        state.last_scan_result.reset();
        state.view.project_catalog = {};
        // Only after a successful save does the replaced pairing's credential become the one to
        // delete.
        if (old) unused_credential = old->credential_id;
        state.credential_token = reply.pairing_token;
        state.view.loading_connection = false;
        state.force_heartbeat = true;
        state.view.pairing = model::PairingView{reply.code, reply.expires_at, false};
        state.view.error.reset();
        state.view.connection = kWaitingForApproval;
      }
    }
  }
  // Runs after the lock is released, so a credential-store wait blocks no state read.
  forget_credential(context, unused_credential);
  return outcome;
}

Result<void> begin_pairing(CommandContext& context) {
  model::Config config;
  std::optional<std::string> noted;
  {
    Lock lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    const model::Persisted& stored = state.persisted;
    // An installing update is reported before any task or pairing check.
    if (state.update_installing) return refuse(updates::kInstallingRefusal);
    // Any running or unsettled task, claim, report or project scan blocks pairing, and so does
    // another command holding `busy`.
    if (state.view.active || state.busy || stored.receipt || stored.pending_claim || stored.pending_report ||
        state.view.scanning_projects) {
      return refuse(kResolveBeforePairing);
    }
    if (approved_and_current(stored.pairing, context.clock.utc_now())) return refuse(kDisconnectFirst);
    // Set under the same lock as the checks, so no second connection command can pass them before
    // this one ends.
    state.busy = true;
    // Snapshots that `pair` works from while the lock is open and compares against afterwards.
    config = stored.config;
    noted = stored_credential_id(state);
  }
  kit::OnUnwind clear([&context] { clear_busy(context); });
  Result<void> outcome = pair(context, config, noted);
  // Locals are destroyed in reverse order, so this lock is released before `clear` is destroyed;
  // if the guard then calls `clear_busy`, the mutex is already free.
  Lock lock(context.shared.mutex);
  context.shared.state.busy = false;
  return outcome;
}

Result<void> disconnect(CommandContext& context) {
  std::optional<model::Pairing> pairing;
  std::optional<api::ApiClient> client;
  {
    Lock lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    if (state.update_installing) return refuse(updates::kInstallingRefusal);
    // A stored pairing whose token did not load cannot be used to tell the service, so the command
    // refuses and keeps the pairing.
    if (state.persisted.pairing && !state.credential_token) return refuse(kCredentialUnavailable);
    // Unlike pairing, a stored receipt, claim or report does not block here; they are cleared
    // below.
    if (state.view.active || state.busy || state.view.scanning_projects)
      return refuse(kWaitBeforeDisconnecting);

    // Receiving stays paused whatever happens from here on.
    model::Persisted paused = state.persisted;
    paused.config.paused = true;
    // Saved before the service is told, so a failed request leaves the receiver paused but still
    // paired.
    if (auto saved = worker::persist_state(context.shared, std::move(paused)); !saved) return saved;

    pairing = state.persisted.pairing;
    // Built under the lock from the token and device id that passed the checks.
    auto built = api::build_api_client(state.persisted.config.api_root, state.credential_token,
                                       pairing ? pairing->device_id : std::nullopt, context.http);
    if (!built) return built.failure();
    client = std::move(*built);
    state.busy = true;
  }
  kit::OnUnwind clear([&context] { clear_busy(context); });

  // A pairing without a device id is dropped locally, with no request.
  if (pairing && pairing->device_id) {
    auto told = api::disconnect_receiver(*client);
    // 401 and 403: the service no longer accepts this computer anyway.
    if (!told && told.error().status != 401 && told.error().status != 403) {
      Lock lock(context.shared.mutex);
      context.shared.state.busy = false;
      return fail(std::move(told.error().message));
    }
  }

  std::optional<std::string> credential_id;
  {
    Lock lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    // Cleared before the save, so a failed save still frees the commands and leaves the pairing
    // stored.
    state.busy = false;
    // Read from the state before the saved copy drops the pairing, so the store entry can be
    // removed after the lock.
    credential_id = stored_credential_id(state);
    model::Persisted changed = state.persisted;
    changed.pairing.reset();
    changed.pending_claim.reset();
    changed.receipt.reset();
    changed.pending_report.reset();
    changed.last_agent_session.reset();
    project_discovery::reset_project_catalog_state(changed);
    changed.config.paused = true;
    if (auto saved = worker::persist_state(context.shared, std::move(changed)); !saved) return saved;
    state.last_scan_result.reset();
    state.view.project_catalog = {};
    // The token's bytes are overwritten before the optional is emptied.
    if (state.credential_token) platform::wipe(*state.credential_token);
    state.credential_token.reset();
    state.view.loading_connection = false;
    state.view.pairing.reset();
    state.view.connection = kNotPaired;
    state.view.error.reset();
  }
  // Unlike in `pair`, a failed removal is returned to the window, although the pairing has already
  // left the saved state.
  if (credential_id) return storage::remove_pairing_credential(context.credentials, *credential_id);
  return {};
}

// Why the receiver cannot take tasks now, in the order the person should
// deal with them; nothing when it can. Call with the lock held.
std::optional<std::string> resume_refusal(const worker::ReceiverState& state) {
  const model::Persisted& stored = state.persisted;
  // The order decides the sentence shown: an unpaired receiver with no folders gets `kPairFirst`,
  // not `kChooseFolder`.
  if (stored.pairing && !state.credential_token) return std::string(kCredentialUnavailable);
  if (state.view.loading_connection) return std::string(kStillOpening);
  if (state.view.scanning_agents || state.view.scanning_projects) return std::string(kWaitForDetection);
  if (stored.receipt) return std::string(kWaitForDelivery);
  // The validator's own sentence is passed through.
  if (auto valid = project_discovery::validate_config(stored.config); !valid) return valid.error();
  if (!stored.pairing || !stored.pairing->device_id) return std::string(kPairFirst);
  if (stored.config.workspaces.empty()) return std::string(kChooseFolder);
  if (worker::usable_agent_kinds(state).empty()) return std::string(kNoAgent);
  return std::nullopt;
}

Result<void> set_paused(CommandContext& context, bool paused) {
  Lock lock(context.shared.mutex);
  worker::ReceiverState& state = context.shared.state;
  if (state.update_installing) return refuse(updates::kInstallingRefusal);
  // Only resuming runs the checks; pausing is refused only while an update installs.
  if (!paused) {
    if (auto refusal = resume_refusal(state)) return fail(std::move(*refusal));
  }
  // Saved even when unchanged, so the service hears the state at once.
  model::Persisted changed = state.persisted;
  changed.config.paused = paused;
  if (auto saved = worker::persist_state(context.shared, std::move(changed)); !saved) return saved;
  state.force_heartbeat = true;
  state.view.connection = paused ? "Paired · paused" : "Connecting";
  return {};
}

}  // namespace

void add_pairing_commands(CommandBodies& bodies, CommandContext& context) {
  bodies["begin_pairing"] = [&context](const model::JsonValue&, CommandReply reply) {
    answer_outcome(reply, begin_pairing(context));
  };
  bodies["disconnect"] = [&context](const model::JsonValue&, CommandReply reply) {
    answer_outcome(reply, disconnect(context));
  };
  bodies["set_paused"] = [&context](const model::JsonValue& arguments, CommandReply reply) {
    // `paused` picks the direction: `true` pauses, `false` asks to resume.
    answer_outcome(reply, set_paused(context, arguments.at("paused").get<bool>()));
  };
}

}  // namespace tidewell::app
