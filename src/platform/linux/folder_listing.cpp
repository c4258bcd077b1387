#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/c_path.h"

namespace tidewell::platform {
namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::symbolic_link;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

std::optional<EntryKind> kind_of_type(unsigned char type) {
  switch (type) {
    case DT_LNK:
      return EntryKind::symbolic_link;
    case DT_DIR:
      return EntryKind::folder;
    case DT_REG:
      return EntryKind::file;
    case DT_UNKNOWN:
      return std::nullopt;
    default:
      return EntryKind::other;
  }
}

}  // namespace

struct FolderListing::State {
  DIR* dir = nullptr;
  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

FolderListing::FolderListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

std::optional<FolderListing> FolderListing::open(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto state = std::make_unique<State>();
  state->dir = ::fdopendir(fd);
  if (state->dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  return FolderListing(std::move(state));
}

FolderListing::Step FolderListing::next(FolderEntry& out) {
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(state_->dir);
    // An error in the middle of a listing cannot be stepped over: the
    // position is lost, so the listing ends there.
    if (item == nullptr) return Step::end;
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    out.name = item->d_name;
    if (auto kind = kind_of_type(item->d_type)) {
      out.kind = *kind;
      return Step::entry;
    }
    // The file system does not tell the kind in the listing: ask for the
    // entry itself, a link at its end not followed.
    struct stat info {};
    if (::fstatat(::dirfd(state_->dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Step::failed;
    out.kind = kind_of_mode(info.st_mode);
    return Step::entry;
  }
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  if (has_nul(path)) return std::nullopt;
  auto fits = [&](const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= max_bytes;
  };
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !fits(info)) return std::nullopt;
  // Without waiting: a pipe put in the file's place between the look and
  // the open must not hold the reader.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  if (::fstat(fd, &info) == 0 && fits(info)) {
    // One byte more than allowed tells a file that grew meanwhile.
    std::string buffer(max_bytes + 1, '\0');
    std::size_t filled = 0;
    bool failed = false;
    while (filled < buffer.size()) {
      ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    if (!failed && filled <= max_bytes) {
      buffer.resize(filled);
      bytes = std::move(buffer);
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace tidewell::platform
