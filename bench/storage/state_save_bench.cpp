// One save of the state file as the receiver makes it (encoding the state,
// a new temporary file beside it, write, fsync, close, rename over
// receiver.json, fsync of the folder) beside the bare system calls on the
// same bytes: write, fsync, rename and a folder fsync, without the encoding.
//
// The state is a paired receiver with five project folders and a catalog of
// fifty projects. The files live in a new folder under $TIDEWELL_BENCH_DIR
// (else the system's temporary folder), which must be on a real disk for the
// fsyncs to mean anything.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/persisted.h"
#include "storage/state_file.h"
#include "support/figures.h"

namespace {

namespace fs = std::filesystem;
using namespace tidewell;

class Folder {
 public:
  Folder() {
    const char* base = std::getenv("TIDEWELL_BENCH_DIR");
    std::string pattern = ((base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "save-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const Folder& folder() {
  static Folder made;
  return made;
}

model::Persisted paired_state() {
  model::Persisted s = model::default_persisted();
  s.config.api_root = "https://service.tidewell-cloud.example";
  s.config.name = "Workstation";
  s.config.paused = false;
  for (int i = 0; i < 5; ++i) {
    std::string id = "folder-" + std::to_string(i);
    s.config.workspaces.push_back({id, "Project " + std::to_string(i), "/home/person/src/project-" + std::to_string(i)});
  }
  s.pairing = model::Pairing{"7f9c2ba4-e88f-4c1a-9d3b-1e2f3a4b5c6d", "A1B2C3D4E5", "2030-01-02T00:00:00Z",
                             "cred-1", std::string("dev-1")};
  for (int i = 0; i < 50; ++i) {
    s.project_catalog.push_back({"candidate-" + std::to_string(i), "project-" + std::to_string(i),
                                 "/home/person/src/project-" + std::to_string(i), "folder", std::nullopt});
  }
  return s;
}

void AtomicStateSave(benchmark::State& state) {
  const model::Persisted stored = paired_state();
  const fs::path file = folder().path / "receiver.json";
  for (auto _ : state) {
    auto saved = storage::save_persisted(file, stored);
    if (!saved.ok()) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}

void BareWriteFsyncRename(benchmark::State& state) {
  std::string bytes;
  if (!model::write_persisted(paired_state(), bytes).ok()) std::abort();
  const fs::path file = folder().path / "bare.json";
  const fs::path temporary = folder().path / "bare.json.tmp";
  const int directory = ::open(folder().path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto _ : state) {
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool done = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    done = done && ::rename(temporary.c_str(), file.c_str()) == 0 && ::fsync(directory) == 0;
    if (!done) {
      state.SkipWithError("the bare save failed");
      break;
    }
  }
  ::close(directory);
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

}  // namespace

BENCHMARK(AtomicStateSave)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);
BENCHMARK(BareWriteFsyncRename)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv) {
  return tidewell::bench::run_benchmarks(argc, argv, "State save",
                                         {{"atomic save of receiver.json", "AtomicStateSave/min_time:2.000/real_time",
                                           "BareWriteFsyncRename/min_time:2.000/real_time",
                                           "write, fsync, rename, folder fsync of the same bytes"}});
}
