#!/usr/bin/env bash
# Builds Quorvane with the given preset (default: release).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
if [[ -f desktop/ui/package.json ]]; then
  (cd desktop/ui && npm run --silent build)
fi
[[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -- -j"$(nproc)"
