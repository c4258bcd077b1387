// The "new version" that update tests sign and install. It writes where it
// runs from and the arguments it was given to the file named by the
// argument after "--report", one per line, and exits 0.

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string_view>

int main(int argc, char** argv) {
  const char* report = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "--report") report = argv[i + 1];
  }
  if (report == nullptr) return 2;
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) return 3;
  std::ofstream out(report);
  out << std::string_view(self, static_cast<std::size_t>(length)) << "\n";
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  return out ? 0 : 4;
}
