#!/usr/bin/env bash
# Builds Quorvane with the given preset (default: release): every target, or
# only the targets named after the preset (the start builds just the program).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
targets=("${@:2}")
if [[ -f desktop/ui/package.json ]]; then
  (cd desktop/ui && npm run --silent build)
fi
[[ -f build/$preset/build.ninja ]] || cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" ${targets[@]+--target "${targets[@]}"} -- -j"$(nproc)"
