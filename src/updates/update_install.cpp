/*
 * Downloads, verifies and installs the pending release. `install_pending_update` tries the
 * update-operation lock and holds it for the whole run. It takes the receiver-state lock only in
 * short sections: to begin, to defer, or to mark the install as installing. The download, the
 * signature check and the file replacement all run outside that lock. On success it allows the
 * exit and calls the shell's restart.
 */
#include "updates/update_install.h"

#include "api/http_layer.h"
#include "api/http_transfer.h"
#include "updates/install_gate.h"
#include "updates/trusted_address.h"
#include "updates/update_status.h"

namespace tidewell::updates {

Result<std::string> download_package(const UpdateSettings& settings, const model::Url& url) {
  constexpr std::string_view kTooLarge = "The update package is too large. Nothing was installed.";
  if (!api::http_layer_ready()) return fail("The update download could not be started.");
  api::HttpTransfer transfer;
  transfer.url = url.href();
  transfer.headers = {"Accept:"};  // no header of the receiver's own
  transfer.ca_pem = settings.ca_pem;
  transfer.connect_limit = settings.limits.connect_limit;
  transfer.total_limit = settings.limits.download_limit;
  transfer.body_limit = settings.limits.package_limit;
  transfer.body_only_when_successful = true;

  auto reply = api::http_transfer(transfer);
  if (!reply) {
    // Each transfer failure maps to one sentence. `no_reply` leaves the switch and gets the
    // general connection sentence.
    switch (reply.error()) {
      case api::HttpFailure::not_sent:
        return fail("The update download could not be started.");
      case api::HttpFailure::too_large:
        return fail(std::string(kTooLarge));
      case api::HttpFailure::interrupted:
        return fail("The update download was interrupted. Nothing was installed.");
      case api::HttpFailure::no_reply:
        break;
    }
    return fail("The update could not be downloaded. Check your connection and try again later.");
  }
  // Any status outside 200–299 gets the "unavailable" sentence; for example, 404 and 302 are both
  // refused.
  if (reply->status < 200 || reply->status > 299) {
    return fail("The update download is unavailable. Try checking again later.");
  }
  return std::move(reply->body);
}

Result<void> install_pending_update(UpdateContext& context, bool automatic) {
  // With `try_to_lock`, a second caller (the loop's automatic pass or the person's command) fails
  // at once instead of waiting. Holding the lock until return keeps `pending_update`, and the
  // `release` reference below, unchanged.
  std::unique_lock operation(context.service.operation, std::try_to_lock);
  if (!operation) return fail(std::string(kOperationRunning));
  // When no release is pending, there is nothing to do, and that counts as success.
  if (!context.service.pending_update) return {};
  const UpdateRecord& release = *context.service.pending_update;
  {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    // An automatic pass goes on only while the shown phase is "available". Otherwise it quietly
    // succeeds.
    if (automatic && state.view.update.phase != "available") return {};
    // When `begin_update_install` refuses, its sentence is returned without being shown as the
    // "error" phase.
    if (auto refusal = begin_update_install(state, automatic, context.shutdown.exit_requested.load())) {
      return fail(std::move(*refusal));
    }
  }

  // From here on every failure is shown and ends the installation.
  auto failed = [&](std::string_view sentence) -> Result<void> {
    set_update_error(context.shared, sentence);
    return fail(std::string(sentence));
  };

  // The address is checked against the configured origin before any transfer. A manifest therefore
  // cannot send the download to another host.
  if (!is_trusted_update_url(release.url, context.settings.origin)) {
    return failed("The update download address is not trusted. Nothing was installed.");
  }
  auto package = download_package(context.settings, release.url);
  if (!package) return failed(package.error());
  if (auto verified = verify_package(*package, release, context.settings.public_key); !verified) {
    return failed(updater_error_sentence(verified.error()));
  }

  {
    std::lock_guard lock(context.shared.mutex);
    worker::ReceiverState& state = context.shared.state;
    // This is checked again after the download, which can be long. If automatic updates were
    // turned off or an exit was requested meanwhile, the install is deferred. The phase goes back
    // to "available" so that a later attempt can retry.
    if ((automatic && !state.persisted.config.automatic_updates) || context.shutdown.exit_requested.load()) {
      state.update_installing = false;
      state.view.update.phase = "available";
      state.view.update.message = std::string(kDeferredMessage);
      return {};
    }
    state.view.update.phase = "installing";
    state.view.update.message = "Installing the verified update. The receiver will restart shortly.";
  }

  // `install_package` verifies the signature again before it replaces the program.
  auto installed =
      install_package(*package, release, context.settings.public_key, context.program, context.files);
  if (!installed) return failed(updater_error_sentence(installed.error()));

  // The new program is in place: let the exit pass and start it.
  package.value().clear();
  package.value().shrink_to_fit();
  // The package, up to `package_limit` bytes, has just been freed, because `restart` may return
  // before the process is replaced. The exit is then allowed before restart is called.
  context.shutdown.exit_allowed.store(true);
  context.restart();
  return {};
}

}  // namespace tidewell::updates
