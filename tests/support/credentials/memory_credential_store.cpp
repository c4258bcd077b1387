/*
 * Implements the in-memory store over a map keyed by target name. Each call first counts itself,
 * then, once a failure is set, returns that error without touching the map. Otherwise read copies
 * out the secret, write inserts or replaces, and remove erases; a missing target gives not_found.
 */
#include "support/credentials/memory_credential_store.h"

namespace tidewell::testing {

using platform::CredentialError;

Result<platform::SecretBytes, CredentialError> MemoryCredentialStore::read(std::string_view target) {
  ++calls_;
  if (failing_) return fail(*failing_);
  auto found = entries_.find(target);
  if (found == entries_.end()) return fail(CredentialError::not_found);
  return platform::SecretBytes(std::span<const std::byte>(found->second.secret));
}

Result<void, CredentialError> MemoryCredentialStore::write(const platform::CredentialEntry& entry,
                                                           std::span<const std::byte> secret) {
  ++calls_;
  if (failing_) return fail(*failing_);
  // Assigning through the subscript replaces any entry already under this target, so the store
  // keeps one entry per target.
  entries_[entry.target] = Stored{entry, {secret.begin(), secret.end()}};
  return {};
}

Result<void, CredentialError> MemoryCredentialStore::remove(std::string_view target) {
  ++calls_;
  if (failing_) return fail(*failing_);
  auto found = entries_.find(target);
  if (found == entries_.end()) return fail(CredentialError::not_found);
  entries_.erase(found);
  return {};
}

std::vector<MemoryCredentialStore::Stored> MemoryCredentialStore::entries() const {
  std::vector<Stored> out;
  for (const auto& [target, stored] : entries_) out.push_back(stored);
  return out;
}

}  // namespace tidewell::testing
