// What starting a supervised process costs beside a bare posix_spawn, with
// the owner's heap at 4 MiB and at 1 GiB (every page touched, so a copy of
// the owner would have to copy its page tables). The supervised start
// includes waiting for the child's end and releasing its tree.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/process_tree.h"
#include "support/figures.h"

extern char** environ;

namespace {

using namespace tidewell;

// The owner's heap, resized for each benchmark and written through.
std::unique_ptr<char[]> heap;

void take_heap(std::int64_t mebibytes) {
  heap.reset();
  const std::size_t size = static_cast<std::size_t>(mebibytes) << 20;
  heap = std::make_unique<char[]>(size);
  std::memset(heap.get(), 1, size);
}

void BarePosixSpawn(benchmark::State& state) {
  take_heap(state.range(0));
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  heap.reset();
}

void SupervisedStart(benchmark::State& state) {
  take_heap(state.range(0));
  platform::ProcessCommand command;
  command.executable = "/bin/true";
  command.null_input = true;
  for (auto _ : state) {
    auto tree = platform::ProcessTree::start(command);
    if (!tree.ok()) {
      state.SkipWithError(tree.error().c_str());
      break;
    }
    auto ended = (*tree)->wait(std::chrono::seconds(60));
    benchmark::DoNotOptimize(ended);
  }
  heap.reset();
}

// Ending a tree of many processes: the child starts `count` background
// processes that ignore TERM, then the tree is released.
void ReleaseManyDescendants(benchmark::State& state) {
  platform::ProcessCommand command;
  command.executable = "/bin/sh";
  command.arguments = {"-c", "trap '' TERM HUP INT; i=0; while [ $i -lt " + std::to_string(state.range(0)) +
                                 " ]; do sleep 1000 & i=$((i+1)); done; echo started; wait"};
  command.null_input = true;
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = platform::ProcessTree::start(command);
    if (!tree.ok()) {
      state.SkipWithError(tree.error().c_str());
      break;
    }
    auto output = (*tree)->take_output();
    char buffer[16];
    auto read = output->read(buffer, {});  // "started": every process runs
    benchmark::DoNotOptimize(read);
    state.ResumeTiming();
    tree->reset();
  }
}

}  // namespace

BENCHMARK(BarePosixSpawn)->Arg(4)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SupervisedStart)->Arg(4)->Arg(1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ReleaseManyDescendants)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  return tidewell::bench::run_benchmarks(
      argc, argv, "Supervised process start",
      {{"supervised start and end of /bin/true, 4 MiB heap", "SupervisedStart/4/real_time",
        "BarePosixSpawn/4/real_time", "posix_spawn and waitpid"},
       {"supervised start and end of /bin/true, 1 GiB heap", "SupervisedStart/1024/real_time",
        "BarePosixSpawn/1024/real_time", "posix_spawn and waitpid"}});
}
