#pragma once
// The updater: reads a release manifest, verifies a downloaded package and
// puts it in place of the running program. Its failures come in three kinds,
// each with the one sentence the person sees.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/result.h"
#include "model/url.h"
#include "platform/file_ops.h"

namespace tidewell::updates {

// The manifest entry that names this receiver's package.
inline constexpr std::string_view kTargetKey = "linux-x86_64";

enum class UpdaterError {
  files,      // a file or operating-system failure while installing
  signature,  // the package or its signature does not verify
  other,      // an unreadable manifest, no package for this computer, not a program, ...
};

inline constexpr std::string_view kCannotInstall =
    "The update could not be installed. Check that the receiver's application folder is writable, then try "
    "again.";
inline constexpr std::string_view kSignatureRefused =
    "The update signature could not be verified. Nothing was installed. Try checking again later.";
inline constexpr std::string_view kCannotCheck =
    "The update could not be downloaded or checked. Check your connection and try again later.";

std::string_view updater_error_sentence(UpdaterError error);

// A newer release the manifest offers for this computer.
struct UpdateRecord {
  std::string version;  // canonical semantic-version text
  model::Url url;       // the package's address
  std::string signature;
};

// Reads the manifest text (one JSON object; a repeated key, and `name` beside
// `version`, make it unreadable) and answers the release when its version is
// newer than `current_version`, or nothing.
Result<std::optional<UpdateRecord>, UpdaterError> read_release(std::string_view manifest,
                                                               std::string_view current_version);

// Checks the package's signature against the release with `public_key`.
Result<void, UpdaterError> verify_package(std::string_view package, const UpdateRecord& release,
                                          std::string_view public_key);

// Verifies the package again, checks that it is an x86-64 ELF executable, and
// puts it in place of `program` (see platform/program.h).
Result<void, UpdaterError> install_package(std::string_view package, const UpdateRecord& release,
                                           std::string_view public_key, const std::filesystem::path& program,
                                           platform::FileOps& files);

}  // namespace tidewell::updates
