/*
 * Decides whether a path names a regular ELF program that this machine can run and the caller may
 * execute. check_executable_file opens the path without following a final link, refuses anything
 * but a regular file, reads up to the first 64 bytes and hands them to is_native_elf_header. That
 * check compares magic, class, byte order, file type and machine with constants fixed at build
 * time. classify turns failing errno values into result kinds, and Descriptor closes the opened
 * file on every return path.
 */
#include "platform/executable_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tidewell::platform {
namespace {

constexpr std::size_t kHeaderBytes = 64;

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#else
#error "Unknown machine: add its ELF machine number."
#endif

// Class and byte order follow the build: a 64-bit little-endian build accepts only ELFCLASS64 with
// ELFDATA2LSB.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// Only ENOENT and ENOTDIR mean missing and only EACCES and EPERM mean unreadable; anything else,
// such as ELOOP when O_NOFOLLOW meets a final symbolic link, is reported as not_native.
ExecutableFile classify(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ExecutableFile::missing;
    case EACCES:
    case EPERM:
      return ExecutableFile::unreadable;
    default:
      return ExecutableFile::not_native;
  }
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool is_native_elf_header(std::string_view header) {
  // Fewer than 64 bytes, such as a short script read to its end, never counts as a native program.
  if (header.size() < kHeaderBytes) return false;
  if (std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return false;
  if (static_cast<unsigned char>(header[EI_CLASS]) != kClass) return false;
  if (static_cast<unsigned char>(header[EI_DATA]) != kByteOrder) return false;
  // Type and machine follow the identification bytes at the same offsets in
  // both classes, in the file's byte order, which is this machine's.
  std::uint16_t type = 0;
  std::uint16_t machine = 0;
  // e_type lies at offset 16 and e_machine at 18; copying them out avoids reading through
  // unaligned pointers.
  std::memcpy(&type, header.data() + EI_NIDENT, sizeof type);
  std::memcpy(&machine, header.data() + EI_NIDENT + 2, sizeof machine);
  // ET_DYN admits position-independent programs as well as plain ET_EXEC ones.
  return (type == ET_EXEC || type == ET_DYN) && machine == kMachine;
}

ExecutableFile check_executable_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return ExecutableFile::not_native;
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW makes a final link fail here
  // rather than being read through.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    // errno is saved before lstat can overwrite it.
    int error = errno;
    // A folder is never reported as missing or unreadable.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ExecutableFile::not_native;
    return classify(error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return classify(errno);
  if (!S_ISREG(info.st_mode)) return ExecutableFile::not_native;

  char header[kHeaderBytes];
  std::size_t have = 0;
  while (have < kHeaderBytes) {
    ssize_t n = ::read(file.get(), header + have, kHeaderBytes - have);
    if (n < 0) {
      // An interrupted read is retried; end of file stops the loop with fewer bytes, which the
      // header check then refuses.
      if (errno == EINTR) continue;
      return classify(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (!is_native_elf_header(std::string_view(header, have))) return ExecutableFile::not_native;
  // Execute permission is checked last, with the effective IDs, so a readable native ELF without
  // an x bit for the caller is still not_native.
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return ExecutableFile::not_native;
  return ExecutableFile::native;
}

}  // namespace tidewell::platform
