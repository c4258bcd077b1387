#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs every test twice:
# once in a normal build and once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Warnings are errors in both builds. At its end,
# passed or not, it prints the wall time of each stage.
#
# The tests of the normal build leave much of the processor idle while they
# wait for their programs, so the sanitizer build compiles beside them, at a
# lower priority: the tests keep the processor they ask for.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=()
background=""
note_stage() {  # name, seconds
  stages+=("$(printf '%6d s  %s' "$2" "$1")")
}
report() {
  local status=$?
  if [ -n "$background" ]; then pkill -P "$background" 2>/dev/null; kill "$background" 2>/dev/null; fi
  echo
  echo "Wall time of each stage:"
  [ ${#stages[@]} -gt 0 ] && printf '  %s\n' "${stages[@]}"
  printf '  %6d s  in all\n' "$SECONDS"
  exit "$status"
}
trap report EXIT
# Runs the command as a named stage and notes its wall time, failed or not.
stage() {
  local name=$1 started=$SECONDS status=0
  shift
  "$@" || status=$?
  note_stage "$name$([ $status -eq 0 ] || echo ' (failed)')" $((SECONDS - started))
  return $status
}

stage "Debian packages" bash scripts/install-deps.sh
# The pinned coding agents the tests run for real (a failed install fails
# the run); the tests find them under this prefix.
started=$SECONDS
test_agents=$(bash scripts/install-test-agents.sh)
note_stage "pinned coding agents" $((SECONDS - started))

jobs=$(nproc)
configure() {
  cmake -S . -B "$1" -G Ninja -DTIDEWELL_WERROR=ON -DTIDEWELL_TEST_AGENTS="$test_agents" "${@:2}" >/dev/null
}
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300
}

configure build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON

stage "release build" cmake --build build/release -j "$jobs"

sanitize_log=build/sanitize/build-output.txt
(
  started=$SECONDS
  status=0
  nice -n 10 cmake --build build/sanitize -j "$jobs" >"$sanitize_log" 2>&1 || status=$?
  echo "$status $((SECONDS - started))" >build/sanitize/build-status.txt
) &
background=$!

stage "release tests" run_tests build/release

wait "$background" || true
background=""
echo "Sanitizer build (beside the release tests):"
cat "$sanitize_log"
read -r build_status build_seconds <build/sanitize/build-status.txt
note_stage "sanitizer build, beside the release tests$([ "$build_status" -eq 0 ] || echo ' (failed)')" "$build_seconds"
[ "$build_status" -eq 0 ]

stage "sanitizer tests" run_tests build/sanitize
