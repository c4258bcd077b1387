#pragma once
// Whether a candidate path is an agent's native executable: not a script,
// an npm or Volta launcher, a folder or anything else that cannot be run
// directly.

#include <string>
#include <string_view>

namespace tidewell::discovery {

struct NativeCheck {
  enum class Outcome {
    native,      // a native executable; `canonical_path` is where it really is
    missing,     // the file, or a folder on its way, does not exist
    unreadable,  // access was refused
    not_native,  // everything else
  };
  Outcome outcome = Outcome::not_native;
  std::string canonical_path;

  friend bool operator==(const NativeCheck&, const NativeCheck&) = default;
};

// Checks in this order, the first failing test deciding: the path is
// absolute and valid UTF-8; it is no Volta launcher; its extension is none
// of "sh", "js", "py", "cmd", "bat", "ps1", "cjs", "mjs" (letter case does
// not matter); it resolves, every link followed, to a canonical path that is
// valid UTF-8 and no Volta launcher; that file is a native executable the
// receiver may run (platform::check_executable_file). Reads at most 64
// bytes of one file.
NativeCheck verify_native_executable(const std::string& path);

// True when the path runs through a Volta "bin" folder (".volta/bin/" or
// "volta/bin/", any letter case) or its file name without extension is
// "volta-shim" in any letter case. Looks at the text only.
bool is_volta_shim(std::string_view path);

}  // namespace tidewell::discovery
