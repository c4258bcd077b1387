#include "storage/state_file.h"

#include <array>
#include <cstdint>
#include <span>

#include "platform/folders.h"
#include "platform/random.h"

namespace tidewell::storage {
namespace {

constexpr std::string_view kFileName = "receiver.json";
constexpr std::string_view kApplicationIdentifier = "com.tidewell.receiver";
constexpr int kTemporaryNameAttempts = 64;
// A state file is a few kilobytes; anything past this is not one.
constexpr std::size_t kStateFileLimit = 64 * 1024 * 1024;

// ".tmp" and six random letters or digits.
std::string temporary_name() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  while (name.size() < 10) {
    std::array<std::uint8_t, 16> bytes;
    platform::fill_random(std::as_writable_bytes(std::span(bytes)));
    for (std::uint8_t b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps every letter equally likely.
      if (b < 248 && name.size() < 10) name += kAlphabet[b % kAlphabet.size()];
    }
  }
  return name;
}

}  // namespace

std::optional<std::filesystem::path> default_settings_folder() {
  auto base = platform::config_home();
  if (!base) return std::nullopt;
  return *base / kApplicationIdentifier;
}

Result<std::filesystem::path> settings_file_path(const std::filesystem::path& settings_folder,
                                                 platform::FileOps& files) {
  if (!files.create_folders(settings_folder)) return fail("Cannot create receiver settings folder.");
  return settings_folder / kFileName;
}

Result<model::Persisted> load_persisted(const std::filesystem::path& state_file, platform::FileOps& files) {
  auto bytes = files.read_file(state_file, kStateFileLimit);
  if (!bytes) {
    if (bytes.error() == ENOENT) return model::default_persisted();
    return fail("Cannot read receiver settings.");
  }
  auto state = model::read_persisted_json(*bytes);
  if (!state) return fail("Receiver settings are damaged. Restore them before receiving tasks.");
  return std::move(state).value();
}

Result<void> save_persisted(const std::filesystem::path& state_file, const model::Persisted& state,
                            platform::FileOps& files) {
  const std::filesystem::path folder = state_file.parent_path();

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = folder / temporary_name();
    auto created = files.create_exclusive(temporary);
    if (created) {
      fd = *created;
    } else if (created.error() != EEXIST) {
      break;
    }
  }
  if (fd < 0) return fail("Cannot save receiver settings.");

  // Closes and deletes the temporary file, then answers `message`.
  auto abandon = [&](const char* message, bool open) -> Result<void> {
    if (open) (void)files.close(fd);
    (void)files.remove(temporary);
    return fail(message);
  };

  std::string text;
  if (!model::write_persisted(state, text)) return abandon("Cannot encode receiver settings.", true);
  if (!files.write_all(fd, text)) return abandon("Cannot write receiver settings.", true);
  if (!files.sync(fd)) return abandon("Cannot flush receiver settings.", true);
  // A failing close can mean the data never reached the disk.
  if (!files.close(fd)) return abandon("Cannot flush receiver settings.", false);
  if (!files.rename(temporary, state_file)) return abandon("Cannot replace receiver settings.", false);
  // The new file is in place; making the rename itself durable is best effort,
  // since reporting a failure now would leave memory and disk disagreeing.
  (void)files.sync_folder(folder);
  return {};
}

}  // namespace tidewell::storage
