/*
 * Runs one update check. It takes the service's operation lock without waiting, marks the view as
 * checking, and fetches and validates the release manifest with no state lock held. It then
 * records the outcome in the view and in pending_update. fetch_release folds every failure into a
 * CheckError sentence, a 204 or an absent release into NoUpdate, and a trusted release into an
 * UpdateRecord.
 */
#include "updates/update_check.h"

#include <variant>

#include "api/http_layer.h"
#include "api/http_transfer.h"
#include "model/json.h"
#include "updates/install_gate.h"
#include "updates/trusted_address.h"
#include "updates/update_status.h"

namespace tidewell::updates {
namespace {

struct NoUpdate {};
struct CheckError {
  std::string_view sentence;
};
using Outcome = std::variant<NoUpdate, CheckError, UpdateRecord>;

Outcome fetch_release(const UpdateSettings& settings) {
  if (!api::http_layer_ready()) return CheckError{"The update check could not be started."};
  api::HttpTransfer transfer;
  transfer.url = manifest_address(settings.origin);
  transfer.headers = {"Accept: application/json"};
  transfer.ca_pem = settings.ca_pem;
  transfer.connect_limit = settings.limits.connect_limit;
  transfer.total_limit = settings.limits.check_limit;
  transfer.body_limit = settings.limits.manifest_limit;
  transfer.body_only_when_successful = true;

  constexpr std::string_view kInvalid = "The update information is invalid. Nothing was installed.";
  auto reply = api::http_transfer(transfer);
  if (!reply) {
    switch (reply.error()) {
      case api::HttpFailure::not_sent:
        return CheckError{"The update check could not be started."};
      case api::HttpFailure::too_large:
        return CheckError{kInvalid};
      case api::HttpFailure::interrupted:
        return CheckError{"The update check was interrupted. Try checking again later."};
      case api::HttpFailure::no_reply:
        break;
    }
    return CheckError{"The update service could not be reached. Check your connection and try again later."};
  }
  if (reply->status == 204) return NoUpdate{};
  if (reply->status < 200 || reply->status > 299) {
    return CheckError{"The update service is unavailable. Try checking again later."};
  }
  // The body must parse as JSON, with duplicate names keeping the last, before read_release
  // interprets it. A parse failure gives the same invalid-information sentence as an oversized
  // body.
  if (!model::parse_json(reply->body, {.duplicates = model::DuplicateNames::keep_last}))
    return CheckError{kInvalid};

  auto release = read_release(reply->body, kCurrentVersion);
  if (!release) return CheckError{updater_error_sentence(release.error())};
  // read_release answers an error, an empty optional for no release, or a release; only a release
  // reaches the address check.
  if (!*release) return NoUpdate{};
  if (!is_trusted_update_url((*release)->url, settings.origin)) {
    return CheckError{"The update download address is not trusted. Nothing was installed."};
  }
  return std::move(**release);
}

}  // namespace

Result<void> run_update_check(UpdateContext& context) {
  // try_to_lock makes the check fail at once with kOperationRunning while another operation holds
  // context.service.operation, instead of waiting.
  std::unique_lock operation(context.service.operation, std::try_to_lock);
  if (!operation) return fail(std::string(kOperationRunning));
  {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    // Refusals are checked under the state lock before the view changes. The previous available
    // version is cleared so it is not shown during the check.
    if (state.update_installing) return fail(std::string(kInstallingRefusal));
    if (context.shutdown.exit_requested.load()) return fail("The receiver is stopping.");
    state.view.update.phase = "checking";
    state.view.update.available_version.reset();
    state.view.update.message = "Checking for a newer receiver version\u2026";
  }

  // The lock scope above has closed, so the network transfer runs without holding the
  // receiver-state lock.
  Outcome outcome = fetch_release(context.settings);
  if (auto* error = std::get_if<CheckError>(&outcome)) {
    context.service.pending_update.reset();
    // set_update_error takes the state lock itself, so it is called here with no lock held.
    set_update_error(context.shared, error->sentence);
  } else if (std::holds_alternative<NoUpdate>(outcome)) {
    context.service.pending_update.reset();
    std::lock_guard lock(context.shared.mutex);
    model::UpdateStatus& status = context.shared.state.view.update;
    status.phase = "upToDate";
    status.available_version.reset();
    status.message = std::string(kUpToDateMessage);
  } else {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    UpdateRecord& release = std::get<UpdateRecord>(outcome);
    state.view.update.phase = "available";
    // The version is copied into the view before release is moved into pending_update.
    state.view.update.available_version = release.version;
    state.view.update.message =
        state.persisted.config.automatic_updates
            ? "A signed update is available. It will install when the receiver is idle and all task results "
              "have "
              "been delivered."
            : "An update is available. Install it when you are ready; the receiver will restart.";
    context.service.pending_update = std::move(release);
  }
  // Check failures are shown in the view and still return success; only the refusals above return
  // a failure.
  return {};
}

}  // namespace tidewell::updates
