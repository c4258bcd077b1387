#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own and runs them.
# Never part of the tests: speed and memory figures are read, not asserted.
#   bash scripts/bench.sh            every benchmark program
#   bash scripts/bench.sh project_scan   only those whose name holds the word
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTIDEWELL_BENCH=ON >/dev/null
cmake --build "$dir" -j 3
for program in $(find "$dir/bench" -type f -perm -u+x -name '*_bench' | sort); do
  case "$(basename "$program")" in *"${1:-}"*) "$program" ;; esac
done
