#pragma once
// Which connection a waiting step started under, and which pairing a catalog
// belongs to. A step that waited applies its result only while the stored
// state still has the identity it started with.

#include <optional>
#include <string>
#include <string_view>

#include "model/catalog.h"
#include "model/persisted.h"

namespace tidewell::model {

// Held in memory only; never stored or sent.
struct ConnectionIdentity {
  std::string api_root;
  std::string credential_id;
  std::optional<std::string> device_id;  // absent until the pairing is approved

  friend bool operator==(const ConnectionIdentity&, const ConnectionIdentity&) = default;
};

// Absent when no pairing is stored.
std::optional<ConnectionIdentity> connection_identity(const Persisted& state);

// True when the stored state still has exactly this identity (byte for byte;
// an absent device id matches only an absent one).
bool same_connection(const ConnectionIdentity& identity, const Persisted& state);

// Absent unless a stored pairing has a device id.
std::optional<CatalogScope> current_catalog_scope(const Persisted& state);

bool catalog_scope_differs(const std::optional<CatalogScope>& a, const std::optional<CatalogScope>& b);

// True when `other` is absent or differs from `text` in any byte.
bool string_differs(std::string_view text, const std::optional<std::string>& other);

}  // namespace tidewell::model
