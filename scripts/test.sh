#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs every test twice:
# once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The pinned coding agents the tests run for real (a failed install fails
# the run); the tests find them under this prefix.
test_agents=$(bash scripts/install-test-agents.sh)

jobs=$(nproc)
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTIDEWELL_WERROR=ON -DTIDEWELL_TEST_AGENTS="$test_agents" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON
