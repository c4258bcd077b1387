#!/usr/bin/env bash
# Builds the benchmarks in an optimised build (build/bench) and runs them.
# Never part of the tests: the figures depend on the machine. Extra
# arguments go to each benchmark program (e.g. --benchmark_filter=Stream).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target agent_stream_bench process_start_bench
for program in agent_stream_bench process_start_bench; do
  "build/bench/bench/$program" "$@"
done
