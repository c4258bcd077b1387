#!/usr/bin/env bash
# Builds the benchmarks in an optimised build of their own (build/bench) and
# runs them. Never part of the tests: speed and memory figures are read, not
# asserted. Each program prints its figures beside their baselines; at the
# end every figure is gathered into one table with the machine's details.
#   bash scripts/bench.sh                every benchmark program
#   bash scripts/bench.sh project_scan   only those whose name holds the word
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build/bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_BENCH=ON >/dev/null
programs=$(cmake --build "$dir" --target help | sed -n 's/^\([a-z_]*_bench\): .*/\1/p' | sort)
# shellcheck disable=SC2086
cmake --build "$dir" -j 3 --target $programs

figures=$(mktemp)
trap 'rm -f "$figures"' EXIT
export TIDEWELL_BENCH_FIGURES=$figures
# Files the benchmarks write (on a real disk, so that fsync means something),
# and the generated folder trees the project scans walk, kept between runs
# (outside the clone and in no hidden folder: the scans leave out folders
# named "build" and hidden ones).
export TIDEWELL_BENCH_DIR=/var/tmp/tidewell-receiver-bench
mkdir -p "$TIDEWELL_BENCH_DIR"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for program in $programs; do
  case "$program" in *"${1:-}"*) "$(find "$dir/bench" -type f -name "$program")" ;; esac
done

echo
echo "Figures (ratio = measured / baseline)"
echo "| figure | measured | baseline | ratio | baseline is |"
echo "|---|---|---|---|---|"
cat "$figures"
echo
echo "Machine: $(nproc) cores, $(sed -n 's/^Model name: *//p' < <(lscpu) | head -1), $(free -g | awk '/^Mem:/ {print $2}') GiB;" \
  "load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after; $(date -u '+%Y-%m-%d %H:%M UTC')"
