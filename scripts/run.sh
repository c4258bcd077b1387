#!/usr/bin/env bash
# Installs what is missing, builds the receiver and runs it on this desktop.
# Arguments go to the receiver (for example --background).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release --target tidewell-receiver
exec build/release/src/app/tidewell-receiver "$@"
