#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs every test twice:
# once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors in both builds. At its end,
# passed or not, it prints the wall time of each stage.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
stage_started=$SECONDS
stage_name=""
begin() {
  stage_name=$1
  stage_started=$SECONDS
}
end() {
  stages+=("$(printf '%6d s  %s' $((SECONDS - stage_started)) "$stage_name")")
  stage_name=""
}
report() {
  local status=$?
  [ -n "$stage_name" ] && stages+=("$(printf '%6d s  %s (did not finish)' $((SECONDS - stage_started)) "$stage_name")")
  echo
  echo "Wall time of each stage:"
  printf '  %s\n' "${stages[@]}"
  printf '  %6d s  in all\n' "$SECONDS"
  exit "$status"
}
trap report EXIT

begin "Debian packages"
bash scripts/install-deps.sh
end
# The pinned coding agents the tests run for real (a failed install fails
# the run); the tests find them under this prefix.
begin "pinned coding agents"
test_agents=$(bash scripts/install-test-agents.sh)
end

jobs=$(nproc)
run() {
  local name=$1 dir=$2; shift 2
  begin "$name build"
  cmake -S . -B "$dir" -G Ninja -DTIDEWELL_WERROR=ON -DTIDEWELL_TEST_AGENTS="$test_agents" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  end
  begin "$name tests"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
  end
}

run release build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run sanitizer build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON
