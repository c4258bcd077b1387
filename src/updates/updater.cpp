/*
 * Reads release manifests, verifies packages and replaces the program. `read_release` validates
 * the whole JSON manifest, including every platform entry, and only then compares versions.
 * `install_package` repeats `verify_package`, checks the ELF header and calls
 * `platform::replace_program`. Every failure is one of three `UpdaterError` kinds, and
 * `updater_error_sentence` turns each kind into the sentence that is shown.
 */
#include "updates/updater.h"

#include <elf.h>

#include <cstring>

#include "model/json.h"
#include "model/rfc3339.h"
#include "platform/program.h"
#include "updates/semver.h"
#include "updates/signature.h"

namespace tidewell::updates {
namespace {

using model::JsonValue;

// A member that is absent or JSON null reads as `nullptr`, so `"notes": null` counts as no notes.
const JsonValue* member(const JsonValue& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// A package address and signature, as a manifest gives them.
std::optional<std::pair<model::Url, std::string>> read_package(const JsonValue* url,
                                                               const JsonValue* signature) {
  // Both fields must be present and be strings, and the URL must parse. The signature text is
  // taken as it is.
  if (url == nullptr || signature == nullptr || !url->is_string() || !signature->is_string())
    return std::nullopt;
  auto parsed = model::parse_url(url->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return std::pair{std::move(parsed).value(), signature->get<std::string>()};
}

// A 64-bit little-endian ELF executable (fixed or position-independent) for x86-64.
bool is_x86_64_program(std::string_view package) {
  Elf64_Ehdr header;
  // Input shorter than the 64-byte ELF64 header cannot be a program.
  if (package.size() < sizeof header) return false;
  // The bytes are copied into a local header so that its fields are read with proper alignment.
  std::memcpy(&header, package.data(), sizeof header);
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
         header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_ident[EI_VERSION] == EV_CURRENT &&
         (header.e_type == ET_EXEC || header.e_type == ET_DYN) && header.e_machine == EM_X86_64 &&
         header.e_entry != 0;
}

}  // namespace

// `other`, and any value outside the enum, falls through to `kCannotCheck`.
std::string_view updater_error_sentence(UpdaterError error) {
  switch (error) {
    case UpdaterError::files:
      return kCannotInstall;
    case UpdaterError::signature:
      return kSignatureRefused;
    case UpdaterError::other:
      break;
  }
  return kCannotCheck;
}

Result<std::optional<UpdateRecord>, UpdaterError> read_release(std::string_view manifest,
                                                               std::string_view current_version) {
  // Every malformed case answers this same `other` error.
  const auto unreadable = fail(UpdaterError::other);
  auto parsed = model::parse_json(manifest);
  if (!parsed || !parsed->is_object()) return unreadable;
  const JsonValue& root = *parsed;

  // `name` is another spelling of `version`: both at once is a repeated key.
  const bool has_version = root.contains("version");
  const bool has_name = root.contains("name");
  // Exactly one of the two keys must be present; neither key, or both, makes the manifest
  // unreadable.
  if (has_version == has_name) return unreadable;
  const JsonValue& version_value = root.at(has_version ? "version" : "name");
  if (!version_value.is_string()) return unreadable;
  const auto version = parse_release_version(version_value.get_ref<const std::string&>());
  if (!version) return unreadable;

  if (const JsonValue* notes = member(root, "notes"); notes != nullptr && !notes->is_string())
    return unreadable;
  if (const JsonValue* date = member(root, "pub_date");
      date != nullptr && (!date->is_string() || !model::read_rfc3339(date->get_ref<const std::string&>()))) {
    return unreadable;
  }

  std::optional<std::pair<model::Url, std::string>> package;
  if (const JsonValue* platforms = member(root, "platforms")) {
    if (!platforms->is_object()) return unreadable;
    // Every entry must be well formed, even entries for other computers, and only the `kTargetKey`
    // entry is kept. For example, {"linux-x86_64":{...},"windows":{"url":5}} makes the whole
    // manifest unreadable.
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object()) return unreadable;
      auto read = read_package(member(entry, "url"), member(entry, "signature"));
      if (!read) return unreadable;
      if (key == kTargetKey) package = std::move(read);
    }
  } else {
    package = read_package(member(root, "url"), member(root, "signature"));
    if (!package) return unreadable;
  }

  const auto current = parse_semver(current_version);
  if (!current) return unreadable;
  // An equal or older version answers an empty optional before the missing package matters. An old
  // manifest with no entry for this computer is therefore not an error.
  if (compare(*version, *current) <= 0) return std::optional<UpdateRecord>();
  // No package for this computer.
  if (!package) return unreadable;
  return std::optional<UpdateRecord>(
      UpdateRecord{version->text(), std::move(package->first), std::move(package->second)});
}

Result<void, UpdaterError> verify_package(std::string_view package, const UpdateRecord& release,
                                          std::string_view public_key) {
  // The signature check also receives the release's version text.
  if (!verify_release_signature(package, release.signature, public_key, release.version)) {
    return fail(UpdaterError::signature);
  }
  return {};
}

Result<void, UpdaterError> install_package(std::string_view package, const UpdateRecord& release,
                                           std::string_view public_key, const std::filesystem::path& program,
                                           platform::FileOps& files) {
  if (auto verified = verify_package(package, release, public_key); !verified) return verified;
  // A package that is not an x86-64 executable yields `other`, so the person sees `kCannotCheck`.
  if (!is_x86_64_program(package)) return fail(UpdaterError::other);
  if (!platform::replace_program(program, package, files)) return fail(UpdaterError::files);
  return {};
}

}  // namespace tidewell::updates
