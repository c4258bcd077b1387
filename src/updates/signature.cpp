/*
 * Verifies a release package against a signature file and a public-key file, each given as the
 * base64 of the whole file text. Both files are decoded and split into lines, and their binary
 * lines are decoded again; the signature's key id must match the key's. The package signature is
 * checked over the package or its BLAKE2b hash, then a global signature over the package signature
 * plus the trusted comment. Only then are the comment's version fields matched to the release.
 * libsodium is initialised once, and any failed step returns false.
 */
#include "updates/signature.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "updates/semver.h"

namespace tidewell::updates {
namespace {

constexpr std::size_t kKeyIdSize = 8;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // A function-local static runs sodium_init once; a negative result stays cached, so every later
  // call fails too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64, padding required.
std::optional<std::string> decode_base64(std::string_view text) {
  // Sized for text.size()/4*3 bytes plus slack. Requiring end to reach the text's end rejects any
  // trailing characters at which sodium_base642bin would stop.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a decoded key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line, because the loop stops on empty text; a "\r" before each
  // newline is dropped.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdSize> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// "untrusted comment: ..." then the base64 of "Ed", the key id and the key.
std::optional<PublicKey> read_public_key(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return std::nullopt;
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::nullopt;
  const auto bytes = decode_base64(lines[1]);
  // The key line must decode to 42 bytes: "Ed", an 8-byte key id and the 32-byte Ed25519 key.
  if (!bytes || bytes->size() != 2 + kKeyIdSize + crypto_sign_PUBLICKEYBYTES || !bytes->starts_with("Ed")) {
    return std::nullopt;
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, kKeyIdSize, key.key_id.begin());
  std::copy_n(bytes->begin() + 2 + kKeyIdSize, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

bool names_release(std::string_view named, std::string_view release) {
  const auto strip = [](std::string_view text) {
    return text.substr(std::min(text.find_first_not_of('v'), text.size()));
  };
  named = strip(named);
  release = strip(release);
  const auto a = parse_semver(named);
  const auto b = parse_semver(release);
  // Parsed versions compare with ==, so build metadata must match too. "v1.2.3" and "1.2.3" agree;
  // "1.2.3+a" and "1.2.3" do not.
  if (a && b) return *a == *b;
  return named == release;
}

bool trusted_comment_names(std::string_view comment, std::string_view release) {
  bool found = false;
  for (;;) {
    const std::size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // Every "version:" field must name the release and at least one must exist; a comment with
    // none returns false.
    if (field.starts_with("version:")) {
      if (!names_release(field.substr(8), release)) return false;
      found = true;
    }
    if (tab == std::string_view::npos) return found;
    comment.remove_prefix(tab + 1);
  }
}

bool verify(const unsigned char* signature, const unsigned char* message, std::size_t size,
            const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, size, key.key.data()) == 0;
}

}  // namespace

bool verify_release_signature(std::string_view package, std::string_view signature,
                              std::string_view public_key, std::string_view release_version) {
  if (!sodium_ready()) return false;
  const auto key = read_public_key(public_key);
  if (!key) return false;

  const auto file = decode_base64(signature);
  if (!file) return false;
  const auto lines = lines_of(*file);
  // The lines are the untrusted comment, the signature line, the trusted comment and the global
  // signature. The signature line decodes to 74 bytes: two algorithm bytes, the 8-byte key id and
  // a 64-byte signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return false;
  }
  const auto signed_part = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!signed_part || signed_part->size() != 2 + kKeyIdSize + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return false;
  }
  const std::string_view algorithm = std::string_view(*signed_part).substr(0, 2);
  const bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return false;
  if (std::memcmp(key->key_id.data(), signed_part->data() + 2, kKeyIdSize) != 0) {
    return false;
  }

  const auto* package_signature =
      reinterpret_cast<const unsigned char*>(signed_part->data() + 2 + kKeyIdSize);
  if (prehashed) {
    // The prehashed form signs the 64-byte BLAKE2b digest of the package rather than the package
    // bytes.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, hash.size());
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(package.data()), package.size());
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (!verify(package_signature, hash.data(), hash.size(), *key)) return false;
  } else if (!verify(package_signature, reinterpret_cast<const unsigned char*>(package.data()),
                     package.size(), *key)) {
    return false;
  }

  // The global signature covers the package signature and the trusted comment.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // The covered message is the 64 package-signature bytes followed by the comment text without its
  // "trusted comment: " prefix.
  std::string covered(reinterpret_cast<const char*>(package_signature), crypto_sign_BYTES);
  covered.append(comment);
  if (!verify(reinterpret_cast<const unsigned char*>(global->data()),
              reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), *key)) {
    return false;
  }
  // The version is checked last, only after the comment itself has been proven signed.
  return trusted_comment_names(comment, release_version);
}

}  // namespace tidewell::updates
