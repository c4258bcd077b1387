/*
 * Locates, loads, saves and tidies the receiver's state file, with all file access going through
 * the passed FileOps. settings_file_path creates the folder and names the file inside it, and
 * remove_unfinished_saves deletes leftover temporary files at start. load_persisted reads and
 * decodes the file. save_persisted encodes the state, hands it to platform::replace_file and turns
 * each failed step into its own sentence.
 */
#include "storage/state_file.h"

#include "platform/folder_listing.h"
#include "platform/folders.h"
#include "platform/replace_file.h"

namespace tidewell::storage {
namespace {

constexpr std::string_view kFileName = "receiver.json";
constexpr std::string_view kApplicationIdentifier = "com.tidewell.receiver";
// A state file is a few kilobytes; anything past this is not one.
constexpr std::size_t kStateFileLimit = 64 * 1024 * 1024;

}  // namespace

// A platform with no configuration folder gives nullopt, so no relative folder is ever returned in
// its place.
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

void remove_unfinished_saves(const std::filesystem::path& settings_folder, platform::FileOps& files) {
  auto listing = platform::FolderListing::open(settings_folder.string());
  if (!listing) return;
  platform::FolderEntry entry;
  // next fills entry and reports a step; only Step::entry steps are examined, other steps are
  // passed over, and the loop ends only on Step::end.
  for (auto step = listing->next(entry); step != platform::FolderListing::Step::end; step = listing->next(entry)) {
    // Only regular files matching the current or an earlier temporary name are removed; a failed
    // removal is ignored and the scan goes on.
    if (step == platform::FolderListing::Step::entry && entry.kind == platform::EntryKind::file &&
        (platform::is_temporary_file_of(settings_folder / kFileName, entry.name) ||
         platform::is_earlier_temporary_name(entry.name))) {
      (void)files.remove(settings_folder / entry.name);
    }
  }
}

Result<model::Persisted> load_persisted(const std::filesystem::path& state_file, platform::FileOps& files) {
  auto bytes = files.read_file(state_file, kStateFileLimit);
  if (!bytes) {
    // Only a missing file (ENOENT) yields the default state; every other read error fails, so
    // defaults are never substituted for a file that exists.
    if (bytes.error() == ENOENT) return model::default_persisted();
    return fail("Cannot read receiver settings.");
  }
  auto state = model::read_persisted_json(*bytes);
  if (!state) return fail("Receiver settings are damaged. Restore them before receiving tasks.");
  return std::move(state).value();
}

Result<void> save_persisted(const std::filesystem::path& state_file, const model::Persisted& state,
                            platform::FileOps& files) {
  std::string text;
  if (!model::write_persisted(state, text)) return fail("Cannot encode receiver settings.");
  auto replaced = platform::replace_file(state_file, text, 0600, files);
  if (replaced) return {};
  // Each replacement step maps to its own sentence; sync and close share one, and rename falls
  // through to the final return.
  switch (replaced.error()) {
    case platform::ReplaceStep::create:
      return fail("Cannot save receiver settings.");
    case platform::ReplaceStep::write:
      return fail("Cannot write receiver settings.");
    case platform::ReplaceStep::sync:
    case platform::ReplaceStep::close:
      return fail("Cannot flush receiver settings.");
    case platform::ReplaceStep::rename:
      break;
  }
  return fail("Cannot replace receiver settings.");
}

}  // namespace tidewell::storage
