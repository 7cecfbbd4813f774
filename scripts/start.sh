#!/usr/bin/env bash
# Sets up, builds and starts Quorvane. Without a display it serves the UI
# in --browser mode and prints the address to open.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
args=("$@")
if [[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then args=(--browser "${args[@]}"); fi
exec build/release/desktop/quorvane "${args[@]}"
