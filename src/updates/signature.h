#pragma once
// Checking a release's minisign signature.

#include <string_view>

namespace tidewell::updates {

// True when `signature` (the base64 form of a minisign signature file)
// verifies `package` with `public_key` (the base64 form of a minisign
// public-key file) and names the release. Checked in this order: the algorithm ("ED", a signature of the
// package's BLAKE2b-512 hash, or the legacy "Ed" over the package itself; nothing else), the key id, the
// package signature, the signature over the trusted comment, and only then the trusted comment: among its
// tab-separated fields at least one begins with "version:", and each such field names `release_version`
// (leading "v" ignored on both sides; compared as semantic versions, or as texts when either does not read as
// one).
bool verify_release_signature(std::string_view package, std::string_view signature,
                              std::string_view public_key, std::string_view release_version);

}  // namespace tidewell::updates
