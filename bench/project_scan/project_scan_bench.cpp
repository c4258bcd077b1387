// Project scans over two generated trees of about 100 000 folders each:
//   wide: one folder holding 100 000 folders;
//   deep: ten folders in each folder, five levels down (111 110 folders).
// Every 1000th folder holds a "package.json". Each tree is scanned with
// the standard limits, and with every limit and the deadline lifted so the
// whole tree is walked. Reports the time per scan and the peak heap in use
// during one scan. The baseline walks the same tree with nftw, noting the
// "package.json" files it meets.
//
// With $TIDEWELL_BENCH_DIR set (scripts/bench.sh sets it), the trees are
// built once in its folder "scan-trees" and kept for the next runs: removing
// 200 000 folders takes minutes on a busy disk. Otherwise they are built in
// a new folder in the system's temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <malloc.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "kit/clock.h"
#include "project_discovery/project_scan.h"
#include "support/figures.h"

namespace {

namespace fs = std::filesystem;
using tidewell::project_discovery::ScanLimits;

// Heap accounting: every allocation of the process goes through here.
std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void note_allocation(void* p) {
  if (p == nullptr) return;
  std::size_t now = heap_in_use += malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}

constexpr int kFolders = 100000;
constexpr int kFanOut = 10;
constexpr int kLevels = 5;

void make_marked_folder(const fs::path& folder, int index) {
  fs::create_directory(folder);
  if (index % 1000 == 0) std::ofstream(folder / "package.json");
}

class Trees {
 public:
  Trees() {
    if (const char* base = std::getenv("TIDEWELL_BENCH_DIR")) {
      kept_ = true;
      root_ = fs::absolute(fs::path(base) / "scan-trees");
      if (fs::exists(root_ / "complete")) {
        root_ = fs::canonical(root_);
        return;
      }
      fs::remove_all(root_);  // a run that ended half way
      fs::create_directories(root_);
    } else {
      std::string pattern = (fs::temp_directory_path() / "scan-bench-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      root_ = pattern;
    }
    root_ = fs::canonical(root_);
    fs::create_directory(wide());
    for (int i = 0; i < kFolders; ++i) make_marked_folder(wide() / std::to_string(i), i);
    fs::create_directory(deep());
    int made = 0;
    make_level(deep(), 1, made);
    std::ofstream(root_ / "complete");
  }
  ~Trees() {
    std::error_code ignored;
    if (!kept_) fs::remove_all(root_, ignored);
  }
  fs::path wide() const { return root_ / "wide"; }
  fs::path deep() const { return root_ / "deep"; }

 private:
  void make_level(const fs::path& parent, int level, int& made) {
    for (int i = 0; i < kFanOut; ++i) {
      fs::path folder = parent / std::to_string(i);
      make_marked_folder(folder, made++);
      if (level < kLevels) make_level(folder, level + 1, made);
    }
  }

  fs::path root_;
  bool kept_ = false;
};

// A clock that stands still: the scan's deadline never comes.
class StillClock final : public tidewell::kit::Clock {
 public:
  Instant now() const override { return {}; }
  UtcTime utc_now() const override { return {}; }
  void block(std::condition_variable_any&, std::unique_lock<std::mutex>&, Instant, std::stop_token) override {}
};

int pass_entry(const char*, const struct stat*, int, struct FTW*) { return 0; }

// The trees, each walked once before any is measured: every walk, the
// scan's and the baseline's alike, then reads folders the system holds in
// memory, whichever comes first.
const Trees& trees() {
  static const Trees built;
  static const bool warmed = [] {
    for (const fs::path& tree : {built.wide(), built.deep()}) ::nftw(tree.c_str(), pass_entry, 64, FTW_PHYS);
    return true;
  }();
  (void)warmed;
  return built;
}

void scan_tree(benchmark::State& state, fs::path (Trees::*tree)() const, ScanLimits limits,
               const tidewell::kit::Clock& clock) {
  const fs::path root = (trees().*tree)();
  std::atomic<bool> cancel{false};
  std::size_t found = 0;
  std::size_t peak = 0;
  bool truncated = false;
  for (auto _ : state) {
    heap_peak = heap_in_use.load();
    std::size_t before = heap_in_use.load();
    auto result = tidewell::project_discovery::scan_local_projects({.roots = {root}}, cancel, limits, clock);
    peak = std::max(peak, heap_peak.load() - before);
    found = result.projects.size();
    truncated = result.truncated;
    if (found == 0 && !truncated) {
      // The tree lies below a folder the scan leaves out ("build", ...).
      state.SkipWithError("the scan found no project");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["projects"] = static_cast<double>(found);
  state.counters["truncated"] = truncated ? 1 : 0;
  state.counters["peak_heap_KiB"] = static_cast<double>(peak) / 1024.0;
}

constexpr ScanLimits kWholeTree{.max_depth = 8, .max_entries = 1000000, .max_candidates = 1000000};
const tidewell::kit::SystemClock machine_clock;
const StillClock still_clock;

// The plain walk: every entry of the tree, links not followed.
std::size_t marked_found = 0;

int note_entry(const char* path, const struct stat*, int type, struct FTW* at) {
  if (type == FTW_F && std::strcmp(path + at->base, "package.json") == 0) ++marked_found;
  return 0;
}

void nftw_tree(benchmark::State& state, fs::path (Trees::*tree)() const) {
  const fs::path root = (trees().*tree)();
  for (auto _ : state) {
    marked_found = 0;
    if (::nftw(root.c_str(), note_entry, 64, FTW_PHYS) != 0) state.SkipWithError("nftw failed");
    benchmark::DoNotOptimize(marked_found);
  }
  state.counters["projects"] = static_cast<double>(marked_found);
}

void BM_WideStandardLimits(benchmark::State& s) { scan_tree(s, &Trees::wide, {}, machine_clock); }
void BM_WideWholeTree(benchmark::State& s) { scan_tree(s, &Trees::wide, kWholeTree, still_clock); }
void BM_DeepStandardLimits(benchmark::State& s) { scan_tree(s, &Trees::deep, {}, machine_clock); }
void BM_DeepWholeTree(benchmark::State& s) { scan_tree(s, &Trees::deep, kWholeTree, still_clock); }
void BM_WideNftw(benchmark::State& s) { nftw_tree(s, &Trees::wide); }
void BM_DeepNftw(benchmark::State& s) { nftw_tree(s, &Trees::deep); }

BENCHMARK(BM_WideStandardLimits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideWholeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepStandardLimits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepWholeTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideNftw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepNftw)->Unit(benchmark::kMillisecond);

}  // namespace

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocation(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr) heap_in_use -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  return tidewell::bench::run_benchmarks(
      argc, argv, "Project scan",
      {{"scan of 100 000 folders in one folder, whole tree", "BM_WideWholeTree", "BM_WideNftw",
        "nftw walk of the same tree"},
       {"scan of 111 110 folders five levels deep, whole tree", "BM_DeepWholeTree", "BM_DeepNftw",
        "nftw walk of the same tree"}});
}
