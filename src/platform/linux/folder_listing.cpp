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

namespace {

constexpr std::size_t kListingBuffer = 32 * 1024;

// A listing's buffer, kept by its thread between listings: a walk reads one
// folder after another, and a new buffer for each would cost more than the
// reading.
thread_local std::unique_ptr<char[]> spare_listing_buffer;

}  // namespace

// The listing reads the descriptor in batches with getdents64: no
// directory stream around it, so opening a folder costs one open and one
// fstat. The buffer comes with the first read and goes back to its thread
// once the listing has ended, while the descriptor stays for opening the
// folders inside.
struct FolderListing::State {
  int fd = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t offset = 0;
  std::size_t filled = 0;
  bool ended = false;
  ~State() {
    if (fd >= 0) ::close(fd);
    give_back_buffer();
  }
  void give_back_buffer() {
    if (buffer && !spare_listing_buffer) spare_listing_buffer = std::move(buffer);
    buffer.reset();
  }
};

std::optional<FolderListing> FolderListing::adopt(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->fd = fd;
  state->device = static_cast<std::uint64_t>(info.st_dev);
  state->inode = static_cast<std::uint64_t>(info.st_ino);
  return FolderListing(std::move(state));
}

FolderListing::FolderListing(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderListing::FolderListing(FolderListing&&) noexcept = default;
FolderListing& FolderListing::operator=(FolderListing&&) noexcept = default;
FolderListing::~FolderListing() = default;

std::optional<FolderListing> FolderListing::open(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return adopt(fd);
}

Result<FolderListing, FolderListing::OpenFailure> FolderListing::open_inside(const std::string& name) const {
  if (has_nul(name) || name.find('/') != std::string::npos) return fail(OpenFailure::not_a_folder);
  int fd = ::openat(state_->fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Tell a folder that refuses to be read from a name that is no folder
    // (missing, a link, a file) or cannot be looked at.
    struct stat info {};
    if (::fstatat(state_->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
      return fail(OpenFailure::not_a_folder);
    }
    return fail(OpenFailure::unreadable);
  }
  auto listing = adopt(fd);
  if (!listing) return fail(OpenFailure::unreadable);
  return std::move(*listing);
}

std::uint64_t FolderListing::device() const { return state_->device; }
std::uint64_t FolderListing::inode() const { return state_->inode; }

FolderListing::Step FolderListing::next(FolderEntry& out) {
  for (;;) {
    if (state_->ended) return Step::end;
    if (state_->offset >= state_->filled) {
      if (!state_->buffer) {
        state_->buffer = spare_listing_buffer ? std::move(spare_listing_buffer)
                                              : std::make_unique_for_overwrite<char[]>(kListingBuffer);
      }
      ssize_t n = ::getdents64(state_->fd, state_->buffer.get(), kListingBuffer);
      // An error in the middle of a listing cannot be stepped over: the
      // position is lost, so the listing ends there.
      if (n <= 0) {
        state_->ended = true;
        state_->give_back_buffer();
        return Step::end;
      }
      state_->offset = 0;
      state_->filled = static_cast<std::size_t>(n);
    }
    const auto* item = reinterpret_cast<const dirent64*>(state_->buffer.get() + state_->offset);
    state_->offset += item->d_reclen;
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    out.name = item->d_name;
    if (auto kind = kind_of_type(item->d_type)) {
      out.kind = *kind;
      return Step::entry;
    }
    // The file system does not tell the kind in the listing: ask for the
    // entry itself, a link at its end not followed.
    struct stat info {};
    if (::fstatat(state_->fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return Step::failed;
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
