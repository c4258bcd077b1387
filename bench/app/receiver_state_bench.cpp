// `receiver_state` on a busy receiver: a running task whose output has
// reached its 32768-byte cap, a shared catalog of 1000 projects and a real
// sign-in entry to read. Reports the time the call holds the receiver-state
// lock (the refreshes, the sign-in query and the copy) and the time of the
// whole call, JSON writing included.
//
// The entry is written under $TIDEWELL_BENCH_DIR (else the system's
// temporary folder) and removed at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/state_command.h"
#include "model/persisted.h"
#include "worker/shared.h"

namespace {

namespace fs = std::filesystem;
using namespace tidewell;

constexpr std::size_t kOutputBytes = 32768;
constexpr int kCatalogProjects = 1000;

struct Receiver {
  Receiver() {
    const char* base = std::getenv("TIDEWELL_BENCH_DIR");
    folder = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) / "tidewell-state-bench";
    fs::create_directories(folder / "autostart");
    entry = folder / "autostart" / "com.brenvik.tidewell.reciever.desktop";
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=tidewell-receiver --background\n";

    model::Persisted stored = model::default_persisted();
    stored.config.workspaces = {{"shop", "Shop", "/home/person/src/shop"}};
    worker::ReceiverState state = worker::make_receiver_state(stored);
    model::TaskView task;
    task.id = "task-1";
    task.title = "Fix the build";
    task.agent = "codex";
    task.workspace = "Shop";
    task.status = "running";
    task.output = std::string(kOutputBytes, 'x');
    state.view.active = std::move(task);
    for (int i = 0; i < kCatalogProjects; ++i) {
      const std::string n = std::to_string(i);
      state.view.project_catalog.projects.push_back(
          {"6f1c0d2e-0000-5000-8000-" + std::string(12 - n.size(), '0') + n, "project-" + n,
           "/home/person/src/project-" + n, "folder", std::nullopt});
    }
    shared = std::make_unique<worker::Shared>(
        folder / "receiver.json", std::move(state),
        [](const fs::path&, const model::Persisted&) { return Result<void>(); });
  }
  ~Receiver() { fs::remove_all(folder); }

  fs::path folder;
  fs::path entry;
  std::unique_ptr<worker::Shared> shared;
};

Receiver& receiver() {
  static Receiver r;
  return r;
}

void BM_ReceiverStateUnderLock(benchmark::State& bench) {
  Receiver& r = receiver();
  for (auto _ : bench) {
    auto snapshot = app::snapshot_receiver_state(*r.shared, r.entry);
    if (!snapshot) bench.SkipWithError(snapshot.error().c_str());
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_ReceiverStateUnderLock)->Unit(benchmark::kMicrosecond);

void BM_ReceiverStateInAll(benchmark::State& bench) {
  Receiver& r = receiver();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    auto json = app::receiver_state(*r.shared, r.entry);
    if (!json) bench.SkipWithError(json.error().c_str());
    bytes = json ? json->size() : 0;
    benchmark::DoNotOptimize(json);
  }
  bench.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReceiverStateInAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
