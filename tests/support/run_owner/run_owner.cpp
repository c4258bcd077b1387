// run_owner EXECUTABLE [ARGUMENT...]
//
// Starts EXECUTABLE as a supervised process tree, writes "started <pid>\n"
// to standard output and then waits forever without reading anything, the
// way a receiver holds a running agent. Tests kill it with SIGKILL and check
// that the whole tree it owned ends with it.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/process_tree.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  tidewell::platform::ProcessSpec spec;
  spec.executable = argv[1];
  for (int i = 2; i < argc; ++i) spec.arguments.emplace_back(argv[i]);
  auto tree = tidewell::platform::ProcessTree::start(spec);
  if (!tree.ok()) {
    std::fprintf(stderr, "%s\n", tree.error().c_str());
    return 1;
  }
  std::printf("started %d\n", (*tree)->pid());
  std::fflush(stdout);
  for (;;) pause();
}
