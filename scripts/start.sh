#!/usr/bin/env bash
# Sets up, builds and starts Quorvane. Without a display it serves the UI
# in --browser mode and prints the address to open.
# The set-up and the build speak only when they fail (their output goes to
# build/start.log), so that what a start prints is what the program says:
# its address, or the one line that it is already running. Only the program
# is built; the tests and benchmarks are the test command's.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/start.log
bin=build/release/desktop/quorvane
if [[ ! -x $bin ]]; then
  echo "Building Quorvane for the first time; this takes a while (progress in $log)."
fi
if ! { scripts/setup.sh && scripts/build.sh release quorvane; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "start: the set-up or the build failed; the whole output is in $log" >&2
  exit 1
fi
args=("$@")
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then args=(--browser "${args[@]}"); fi
exec "$bin" "${args[@]}"
