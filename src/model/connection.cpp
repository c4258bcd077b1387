/*
 * Turns the stored state into in-memory identities. `connection_identity` feeds `same_connection`,
 * which a waiting step calls to confirm the pairing it began under still holds.
 * `current_catalog_scope` also requires an approved device id.
 */
#include "model/connection.h"

namespace tidewell::model {

std::optional<ConnectionIdentity> connection_identity(const Persisted& state) {
  if (!state.pairing) return std::nullopt;
  return ConnectionIdentity{state.config.api_root, state.pairing->credential_id, state.pairing->device_id};
}

bool same_connection(const ConnectionIdentity& identity, const Persisted& state) {
  auto current = connection_identity(state);
  return current && *current == identity;
}

std::optional<CatalogScope> current_catalog_scope(const Persisted& state) {
  // A pairing still awaiting approval yields no scope, so no catalog is tied to it.
  if (!state.pairing || !state.pairing->device_id) return std::nullopt;
  return CatalogScope{state.config.api_root, state.pairing->credential_id, *state.pairing->device_id};
}

bool catalog_scope_differs(const std::optional<CatalogScope>& a, const std::optional<CatalogScope>& b) {
  return a != b;
}

bool string_differs(std::string_view text, const std::optional<std::string>& other) {
  return !other || *other != text;
}

}  // namespace tidewell::model
