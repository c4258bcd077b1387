#include "platform/replace_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "platform/random.h"

namespace tidewell::platform {
namespace {

constexpr int kTemporaryNameAttempts = 64;
constexpr std::string_view kPrefix = ".tmp";
constexpr std::size_t kNameSize = kPrefix.size() + 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".tmp" and six random letters or digits.
std::string temporary_name() {
  std::string name(kPrefix);
  while (name.size() < kNameSize) {
    std::array<std::uint8_t, 16> bytes;
    fill_random(std::as_writable_bytes(std::span(bytes)));
    for (std::uint8_t b : bytes) {
      // 248 = 4 * 62: taking only bytes below it keeps every letter equally likely.
      if (b < 248 && name.size() < kNameSize) name += kAlphabet[b % kAlphabet.size()];
    }
  }
  return name;
}

}  // namespace

bool is_replacement_name(std::string_view name) {
  return name.size() == kNameSize && name.starts_with(kPrefix) &&
         name.find_first_not_of(kAlphabet, kPrefix.size()) == std::string_view::npos;
}

Result<void, ReplaceStep> replace_file(const std::filesystem::path& target, std::string_view bytes,
                                       unsigned mode, FileOps& files) {
  const std::filesystem::path folder = target.parent_path();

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
  if (fd < 0) return fail(ReplaceStep::create);

  // Closes and deletes the new file, then answers the failed step.
  auto abandon = [&](ReplaceStep step, bool open) -> Result<void, ReplaceStep> {
    if (open) (void)files.close(fd);
    (void)files.remove(temporary);
    return fail(step);
  };

  if (mode != 0600 && !files.set_mode(fd, mode)) return abandon(ReplaceStep::create, true);
  if (!files.write_all(fd, bytes)) return abandon(ReplaceStep::write, true);
  if (!files.sync(fd)) return abandon(ReplaceStep::sync, true);
  if (!files.close(fd)) return abandon(ReplaceStep::close, false);
  if (!files.rename(temporary, target)) return abandon(ReplaceStep::rename, false);
  (void)files.sync_folder(folder);
  return {};
}

}  // namespace tidewell::platform
