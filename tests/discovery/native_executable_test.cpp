/*
 * Tests verify_native_executable, which resolves a path to its real path and classifies it as
 * native, not_native, missing or unreadable. It reports the real path only for a native file.
 * Native files are copies of the fake agent program, while refused ones reuse those bytes under
 * rejected names or locations, or alter them. The tests also cover is_native_elf_header on its own
 * and is_volta_shim, a check on the path text alone.
 */
#include "discovery/native_executable.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "discovery/discovery_files.h"
#include "platform/executable_file.h"

namespace tidewell::discovery {
namespace {

namespace fs = std::filesystem;
using Outcome = NativeCheck::Outcome;
using testing::place_link;
using testing::place_native;
using testing::write_file;

class NativeExecutable : public ::testing::Test {
 protected:
  std::string at(const std::string& relative) { return (temp / relative).native(); }
  testing::TempFolder temp;
};

// Links and doubled slashes resolve to the real path "bin/codex". Names like volta-shim2 and
// codex.exe are not refused for their names.
TEST_F(NativeExecutable, ANativeProgramPassesWithItsRealPath) {
  place_native(temp / "bin/codex");
  place_link(temp / "links/codex", temp / "bin/codex");
  place_native(temp / "bin/volta-shim2");
  place_native(temp / "bin/codex.exe");

  EXPECT_EQ(verify_native_executable(at("bin/codex")), (NativeCheck{Outcome::native, at("bin/codex")}));
  EXPECT_EQ(verify_native_executable(at("links/codex")), (NativeCheck{Outcome::native, at("bin/codex")}));
  EXPECT_EQ(verify_native_executable(at("links//codex")), (NativeCheck{Outcome::native, at("bin/codex")}));
  EXPECT_EQ(verify_native_executable(at("bin/volta-shim2")).outcome, Outcome::native);
  EXPECT_EQ(verify_native_executable(at("bin/codex.exe")).outcome, Outcome::native);
}

TEST_F(NativeExecutable, EverythingElseIsRefusedByItsOutcome) {
  std::string elf = testing::native_bytes();
  std::string other_machine = elf;
  std::uint16_t machine = EM_RISCV;
  // Overwrites the machine field, the two bytes after the type field that follows the
  // identification bytes, in host byte order, leaving every other byte native.
  other_machine.replace(EI_NIDENT + 2, 2, reinterpret_cast<const char*>(&machine), 2);

  write_file(temp / "script", "#!/bin/sh\necho codex-cli 0.0.0\n");
  write_file(temp / "other-machine", other_machine);
  // 63 bytes, one short of the header length that NativeElfHeader below needs.
  write_file(temp / "short", elf.substr(0, 63));
  write_file(temp / "not-executable", elf, fs::perms(0644));
  fs::create_directories(temp / "folder");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0755), 0);
  write_file(temp / "run.sh", elf);
  write_file(temp / "CODEX.PS1", elf);
  write_file(temp / "cli.mjs", elf);
  write_file(temp / ".VOLTA/bin/codex", elf);
  write_file(temp / "volta-shim", elf);
  write_file(temp / "tools/VOLTA-SHIM.exe", elf);
  write_file(temp / "home/volta/bin/codex", elf);
  place_link(temp / "to-volta/codex", temp / "home/volta/bin/codex");
  write_file(temp / "bin/file", elf);
  // A file name with a byte that is not valid text.
  write_file(temp / std::string("bin/codex\xff"), elf);

  struct Case {
    std::string path;
    Outcome outcome;
  };
  // Valid program bytes are refused under script-like suffixes, in any letter case, and under
  // volta folders or shim names, including when reached through a link. The path itself is refused
  // when relative, empty or not valid text. A path through a regular file, as in bin/file/codex,
  // counts as missing. No refused case carries a real path.
  const std::vector<Case> cases = {
      {at("script"), Outcome::not_native},         {at("other-machine"), Outcome::not_native},
      {at("short"), Outcome::not_native},          {at("not-executable"), Outcome::not_native},
      {at("folder"), Outcome::not_native},         {at("fifo"), Outcome::not_native},
      {at("run.sh"), Outcome::not_native},         {at("CODEX.PS1"), Outcome::not_native},
      {at("cli.mjs"), Outcome::not_native},        {at(".VOLTA/bin/codex"), Outcome::not_native},
      {at("volta-shim"), Outcome::not_native},     {at("tools/VOLTA-SHIM.exe"), Outcome::not_native},
      {at("to-volta/codex"), Outcome::not_native}, {at("bin/codex\xff"), Outcome::not_native},
      {"relative/codex", Outcome::not_native},     {"", Outcome::not_native},
      {"/proc/self/mem", Outcome::not_native},     // opens, and fails to read at its start
      {at("missing"), Outcome::missing},           {at("missing-folder/codex"), Outcome::missing},
      {at("bin/file/codex"), Outcome::missing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_native_executable(c.path), (NativeCheck{c.outcome, {}})) << c.path;
  }
}

// Runs in an unprivileged child so permission refusals hold even when the tests run as root. The
// three cases are an executable that may be run but not read, a file inside a folder others cannot
// enter, and a proc file that opens but refuses reads.
TEST_F(NativeExecutable, AFileTheReceiverMayNotReadIsUnreadable) {
  testing::open_to_all(temp.path());
  write_file(temp / "private/codex", testing::native_bytes(), fs::perms(0711));
  write_file(temp / "closed/codex", testing::native_bytes(), fs::perms(0755));
  // The folder is locked only after its file is written, since writing needs access to it.
  fs::permissions(temp / "closed", fs::perms(0700));
  fs::permissions(temp / "private", fs::perms(0755));
  const std::vector<std::string> paths = {
      at("private/codex"),
      at("closed/codex"),
      "/proc/1/timerslack_ns",  // opens for anyone; reading another's is refused without the right to renice it
  };
  // One bit for each path, set when it is unreadable.
  int unreadable = testing::run_unprivileged([&] {
    int bits = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (verify_native_executable(paths[i]).outcome == Outcome::unreadable) bits |= 1 << i;
    }
    return bits;
  });
  // All three bits set, 7 for three paths. A failed child gives -1 and cannot match.
  EXPECT_EQ(unreadable, (1 << paths.size()) - 1);
}

// Starting from the first 64 bytes of a native program, each change of one field is tested alone.
// A wrong magic, the 32-bit class, the other byte order, a relocatable type or a header one byte
// short is refused. Shared-object and executable types pass.
TEST(NativeElfHeader, NeedsThisMachinesClassByteOrderMachineAndAProgramType) {
  std::string elf = testing::native_bytes().substr(0, 64);
  ASSERT_TRUE(platform::is_native_elf_header(elf));
  auto changed = [&](std::size_t offset, std::string bytes) {
    std::string header = elf;
    header.replace(offset, bytes.size(), bytes);
    return header;
  };
  std::uint16_t relocatable = ET_REL;
  std::uint16_t shared = ET_DYN;
  std::uint16_t program = ET_EXEC;
  // Two bytes of `value` in host byte order, matching how a native header stores its type.
  auto bytes_of = [](const std::uint16_t& value) {
    return std::string(reinterpret_cast<const char*>(&value), 2);
  };
  EXPECT_FALSE(platform::is_native_elf_header(changed(0,
                                                      "\x7f"
                                                      "ELG")));
  EXPECT_FALSE(platform::is_native_elf_header(changed(EI_CLASS, std::string(1, ELFCLASS32))));
  EXPECT_FALSE(platform::is_native_elf_header(changed(EI_DATA, std::string(1, ELFDATA2MSB))));
  EXPECT_FALSE(platform::is_native_elf_header(changed(EI_NIDENT, bytes_of(relocatable))));
  EXPECT_TRUE(platform::is_native_elf_header(changed(EI_NIDENT, bytes_of(shared))));
  EXPECT_TRUE(platform::is_native_elf_header(changed(EI_NIDENT, bytes_of(program))));
  EXPECT_FALSE(platform::is_native_elf_header(elf.substr(0, 63)));
}

// Matches, in any letter case, a "volta/bin" or ".volta/bin" folder or a file named volta-shim
// with an optional ".exe". It does not match volta-shim2, .volta-shim, or other folders under
// .volta.
TEST(VoltaShim, IsAPathTextTest) {
  EXPECT_TRUE(is_volta_shim("/home/a/.volta/bin/codex"));
  EXPECT_TRUE(is_volta_shim("/home/a/.Volta/BIN/codex"));
  EXPECT_TRUE(is_volta_shim("/opt/volta/bin/claude"));
  EXPECT_TRUE(is_volta_shim("/x/volta-shim.exe"));
  EXPECT_TRUE(is_volta_shim("/x/Volta-Shim"));
  EXPECT_FALSE(is_volta_shim("/x/volta-shim2.exe"));
  EXPECT_FALSE(is_volta_shim("/x/.volta-shim"));
  EXPECT_FALSE(is_volta_shim("/home/a/.volta/tools/image/packages/codex"));
}

}  // namespace
}  // namespace tidewell::discovery
