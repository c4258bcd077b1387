#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own (build/bench) and
# runs them. Never part of the tests: speed and memory figures are read, not
# asserted.
#   bash scripts/bench.sh                every benchmark program
#   bash scripts/bench.sh project_scan   only those whose name holds the word
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BENCH=ON >/dev/null
programs=$(cmake --build "$dir" --target help | sed -n 's/^\([a-z_]*_bench\): .*/\1/p' | sort)
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target $programs
for program in $programs; do
  case "$program" in *"${1:-}"*) "$(find "$dir/bench" -type f -name "$program")" ;; esac
done
