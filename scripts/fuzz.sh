#!/usr/bin/env bash
# Builds one libFuzzer target with clang (only the sources it needs) and runs
# it for a bounded time from its seeds. Exits non-zero on a crash, a leak or
# any sanitizer report.
#   scripts/fuzz.sh TARGET [SECONDS] [BUILD-FOLDER]
# TARGET: page_messages (the UI transport's frame and message reader),
# command_args (the command-argument reader) or bridge_request (the Studio
# bridge's HTTP request reader).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh page_messages|command_args|bridge_request [seconds] [build folder]}
seconds=${2:-25}
out=${3:-$root/build/fuzz}/$target
cd "$root"
seeds=desktop/fuzz/seeds/$target
case $target in
  page_messages)
    sources=(desktop/fuzz/page_messages_fuzz.cpp desktop/page_message.cpp desktop/json_limit.cpp)
    libs=(-lcrypto) ;;
  command_args)
    sources=(desktop/fuzz/command_args_fuzz.cpp desktop/command_body.cpp desktop/channel.cpp desktop/json_limit.cpp
             zelvador-core/src/error.cpp zelvador-core/src/text.cpp zelvador-core/src/quoted.cpp zelvador-core/src/codec/*.cpp)
    libs=(-lfmt -licuuc) ;;
  bridge_request)
    sources=(zelvador-core/fuzz/bridge_request_fuzz.cpp zelvador-core/src/bridge/reader.cpp zelvador-core/src/text.cpp)
    seeds=zelvador-core/fuzz/seeds/$target
    libs=(-licuuc) ;;
  *) echo "fuzz: unknown target $target"; exit 2 ;;
esac

# The first clang whose C++23 has std::expected (clang 16 and later with
# libstdc++ 12); scripts/setup.sh installs one.
cxx=${QUORVANE_FUZZ_CXX:-}
if [[ -z $cxx ]]; then
  for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
    command -v "$c" >/dev/null || continue
    if printf '#include <expected>\n#include <string>\nstd::expected<std::string, int> e;\n' |
       "$c" -std=c++2b -x c++ -fsyntax-only - 2>/dev/null; then cxx=$c; break; fi
  done
fi
[[ -n $cxx ]] || { echo "fuzz: no clang with std::expected found (scripts/setup.sh installs one)"; exit 1; }

flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize=function -fno-sanitize-recover=undefined -I"$root/zelvador-core/src" -I"$root/desktop" -w)
launcher=()
command -v ccache >/dev/null && launcher=(ccache)

mkdir -p "$out/obj" "$out/corpus"
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  if [[ ! -f $obj || $src -nt $obj || -n $(find desktop zelvador-core/src -name '*.hpp' -newer "$obj" -print -quit) ]]; then
    "${launcher[@]}" "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" -fsanitize=fuzzer,address,undefined -fno-sanitize=function "${objects[@]}" "${libs[@]}" -o "$out/$target"

# The seeds are copied in so that the corpus the run grows stays in the build.
cp -n "$root/$seeds"/* "$out/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$out"
"./$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$out/" corpus 2>&1 | tail -25
status=${PIPESTATUS[0]}
if [[ $status -ne 0 ]]; then
  echo "fuzz: $target failed (status $status); the input is in $out/"
  exit 1
fi
echo "fuzz: $target ran ${seconds}s with no crash and no sanitizer report"
