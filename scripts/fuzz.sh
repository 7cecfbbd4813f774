#!/usr/bin/env bash
# Builds libFuzzer targets with clang (only the sources each needs) and runs
# them for a bounded time from their seeds. Exits non-zero on a crash, a
# leak, a timeout or any sanitizer report, printing the input.
#   scripts/fuzz.sh TARGET [SECONDS] [BUILD-FOLDER]
#   scripts/fuzz.sh all [SECONDS] [BUILD-FOLDER]   every target, one per core
#                                                  (QUORVANE_FUZZ_CORES: how many at once)
#   scripts/fuzz.sh build [BUILD-FOLDER]           every target built, none run
#   scripts/fuzz.sh list                           the targets
# A found input is minimised next to it (crash-*.min) so that it can join the
# target's seeds with its fix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# One line a target: name, the folder whose fuzz/ holds NAME_fuzz.cpp and
# seeds/NAME, the sources it links, its libraries, and its extra options.
# Adding a reader is adding a line.
core=zelvador-core/src
table() {
  cat <<TABLE
page_messages  desktop        desktop/page_message.cpp desktop/json_limit.cpp | -lcrypto | -max_len=4096
command_args   desktop        desktop/command_body.cpp desktop/channel.cpp desktop/json_limit.cpp $core/error.cpp $core/text.cpp $core/quoted.cpp $core/codec/*.cpp | -lfmt -licuuc |
bridge_request zelvador-core  $core/bridge/reader.cpp $core/text.cpp | -licuuc |
reply          zelvador-core  $core/reply/*.cpp $core/team/lead.cpp $core/team/coordinator.cpp $core/team/prompt.cpp $core/plan/refinement*.cpp $core/plan/concept.cpp $core/plan/verb*.cpp $core/plan/lexicon.cpp $core/workspace/normalize.cpp $core/error.cpp $core/text.cpp $core/util.cpp $core/quoted.cpp $core/codec/*.cpp | -lfmt -licuuc -lcrypto | -max_len=2048
sse            zelvador-core  $core/provider/sse.cpp $core/util.cpp $core/text.cpp | -lfmt -licuuc -lcrypto | -max_len=8192
cli_events     zelvador-core  $core/provider/cli.cpp $core/provider/http.cpp $core/provider/sse.cpp $core/util.cpp $core/text.cpp $core/error.cpp $core/quoted.cpp $core/codec/*.cpp | -lfmt -licuuc -lcrypto |
codec          zelvador-core  $core/codec/*.cpp $core/team/records.cpp $core/plan/verb*.cpp $core/plan/lexicon.cpp $core/error.cpp $core/text.cpp $core/util.cpp $core/quoted.cpp | -lfmt -licuuc -lcrypto | -max_len=1024
gitignore      zelvador-core  $core/workspace/gitignore.cpp $core/workspace/wildmatch.cpp $core/text.cpp | -licuuc | -timeout=2 -max_len=128
luau_mask      zelvador-core  $core/doctor/*.cpp $core/runtime/workers.cpp $core/bridge/graph*.cpp $core/bridge/gui.cpp $core/bridge/records.cpp $core/error.cpp $core/text.cpp $core/util.cpp $core/quoted.cpp $core/codec/*.cpp | -lfmt -licuuc -lcrypto | -timeout=1
studio_reports zelvador-core  $core/bridge/graph*.cpp $core/bridge/scan.cpp $core/bridge/gui.cpp $core/bridge/records.cpp $core/bridge/studio.cpp $core/bridge/sync.cpp $core/bridge/sync_manifest.cpp $core/runtime/workers.cpp $core/error.cpp $core/text.cpp $core/util.cpp $core/quoted.cpp $core/codec/*.cpp | -lfmt -licuuc -lcrypto |
TABLE
}

names() { table | awk '{print $1}'; }
field() { table | awk -v n="$1" '$1 == n' | sed -E 's/^[^ ]+ +[^ ]+ +//' | awk -F'|' -v f="$2" '{print $f}'; }

# The first clang whose C++23 has std::expected (clang 16 and later with
# libstdc++ 12); scripts/setup.sh installs one.
find_cxx() {
  cxx=${QUORVANE_FUZZ_CXX:-}
  if [[ -z $cxx ]]; then
    for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
      command -v "$c" >/dev/null || continue
      if printf '#include <expected>\n#include <string>\nstd::expected<std::string, int> e;\n' |
         "$c" -std=c++2b -x c++ -fsyntax-only - 2>/dev/null; then cxx=$c; break; fi
    done
  fi
  [[ -n $cxx ]] || { echo "fuzz: no clang with std::expected found (scripts/setup.sh installs one)"; exit 1; }
}

# -O2 and no tracing of integer compares: about three times the executions a
# second. The readers compare bytes with single characters, which mutation
# finds at once; their words go through memcmp, whose hooks still feed the
# mutator.
flags=(-std=c++2b -O2 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-coverage=trace-cmp -fno-sanitize=function -fno-sanitize-recover=undefined -ffunction-sections -fdata-sections
       -I"$root/zelvador-core/src" -I"$root/desktop" -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# Unused functions are dropped at the link, so that a target links the files
# of the readers it calls without every file those files could reach.
link_flags=(-fsanitize=fuzzer,address,undefined -fno-sanitize=function -fuse-ld=lld -Wl,--gc-sections)
launcher=()
# ccache takes a file built on a precompiled header only with this sloppiness.
command -v ccache >/dev/null && launcher=(env CCACHE_SLOPPINESS=pch_defines,time_macros ccache)

# Objects: the shared sources' in BASE/obj, built once for every target;
# each target's own harness in BASE/TARGET/obj. QUORVANE_FUZZ_JOBS compiles
# run at once (2 for one target, every core for the whole table).
prepare() {
  local base=$1 t d newest
  mkdir -p "$base/obj" "$base/gen"
  # The bridge's plugin texts, which no reader needs: empty.
  sed 's/@QUORVANE_PLUGIN_[A-Z]*@//' zelvador-core/src/bridge/plugin/plugin_sources.hpp.in >"$base/gen/plugin_sources.hpp.$$"
  if cmp -s "$base/gen/plugin_sources.hpp.$$" "$base/gen/plugin_sources.hpp"; then rm "$base/gen/plugin_sources.hpp.$$"
  else mv "$base/gen/plugin_sources.hpp.$$" "$base/gen/plugin_sources.hpp"; fi
  # Objects older than a header, or built with other flags, are built again.
  newest=$(find desktop zelvador-core/src zelvador-core/fuzz \( -name '*.hpp' -o -name '*.ignorelist' \) -printf '%T@\n' | sort -n | tail -1)
  for t in "${@:2}"; do mkdir -p "$base/$t/obj" "$base/$t/corpus"; done
  # (Objects built before the precompiled header are built again too.)
  for d in "$base/obj" $(printf "$base/%s/obj " "${@:2}"); do
    if [[ $(cat "$d/flags" 2>/dev/null) != "${flags[*]} +pch" ]]; then
      rm -f "$d"/*.o "$d"/*.pch
      echo "${flags[*]} +pch" >"$d/flags"
    fi
  done
  touch -d "@$newest" "$base/obj/headers"
  precompile "$base"
}

# The core's heavy headers (the standard library's, fmt's and nlohmann's
# JSON) parsed, and their templates instantiated, once instead of in every
# file: about a quarter of a cold build. Every object includes it first, as
# the core's own build does.
precompile() {
  local pch=$1/obj/pch.hpp.pch
  fresh "$pch" zelvador-core/src/pch.hpp "$1" && return 0
  (
    exec 9>"$pch.lock"
    flock 9
    fresh "$pch" zelvador-core/src/pch.hpp "$1" && exit 0
    "${launcher[@]}" "$cxx" "${flags[@]}" -fpch-instantiate-templates -Xclang -fno-pch-timestamp \
      -x c++-header zelvador-core/src/pch.hpp -o "$pch.$$" && mv "$pch.$$" "$pch"
  )
}

# The sources of TARGET, its harness first, one a line (the table's globs expand here).
sources_of() {
  local dir
  dir=$(table | awk -v n="$1" '$1 == n {print $2}')
  printf '%s\n' "$dir/fuzz/${1}_fuzz.cpp" $(field "$1" 1)
}
object_of() {
  if [[ $2 == */fuzz/* ]]; then echo "$3/$1/obj/$(basename "$2").o"
  else echo "$3/obj/$(echo "$2" | tr / _).o"; fi
}
fresh() { [[ -f $1 && $1 -nt $2 && $1 -nt $3/obj/headers ]]; }

# Compiles every source of TARGETS not yet fresh in BASE, each once.
compile() {
  local base=$1 cap=$2 t src obj dir extra seen=" "
  for t in "${@:3}"; do
    dir=$(table | awk -v n="$t" '$1 == n {print $2}')
    while read -r src; do
      obj=$(object_of "$t" "$src" "$base")
      [[ $seen == *" $obj "* ]] && continue
      seen+="$obj "
      fresh "$obj" "$src" "$base" && continue
      extra=()
      # A target's ignore list names code no input reaches, left uninstrumented.
      [[ $src == */fuzz/* && -f $dir/fuzz/$t.ignorelist ]] &&
        extra=(-fsanitize-coverage-ignorelist="$root/$dir/fuzz/$t.ignorelist" -fsanitize-ignorelist="$root/$dir/fuzz/$t.ignorelist")
      while (( $(jobs -rp | wc -l) >= cap )); do wait -n || true; done
      # Two builds at once share an object: one builds, the other waits.
      (
        exec 9>"$obj.lock"
        flock 9
        fresh "$obj" "$src" "$base" && exit 0
        "${launcher[@]}" "$cxx" "${flags[@]}" "${extra[@]}" -I"$base/gen" -include-pch "$base/obj/pch.hpp.pch" \
          -c "$src" -o "$obj.$$" && mv "$obj.$$" "$obj"
      ) &
    done < <(sources_of "$t")
  done
  wait
}

# Links BASE/TARGET/TARGET from its fresh objects (again only when one is newer).
link() {
  local target=$1 base=$2 out=$2/$1 src obj objects=() newer=0
  while read -r src; do
    obj=$(object_of "$target" "$src" "$base")
    # Newer than its source too: a failed compile must not leave the old object in use.
    fresh "$obj" "$src" "$base" || { echo "fuzz: $target: $obj did not build"; return 1; }
    objects+=("$obj")
    [[ -f $out/$target && $out/$target -nt $obj ]] || newer=1
  done < <(sources_of "$target")
  if (( newer )); then
    "$cxx" "${link_flags[@]}" "${objects[@]}" $(field "$target" 2) -o "$out/$target.$$" && mv "$out/$target.$$" "$out/$target"
  fi
  # The seeds are copied in so that the corpus the run grows stays in the build.
  local dir
  dir=$(table | awk -v n="$target" '$1 == n {print $2}')
  cp -n "$root/$dir/fuzz/seeds/$target"/* "$out/corpus/" 2>/dev/null || true
}

# Builds TARGETS into BASE/TARGET: the union of their sources compiled once, then each linked.
build() {
  local base=$1 cap=$2 t
  prepare "$base" "${@:3}"
  compile "$base" "$cap" "${@:3}"
  for t in "${@:3}"; do link "$t" "$base" || return 1; done
}

# Runs OUT/TARGET for SECONDS; its log is OUT/run.log.
run() {
  local target=$1 seconds=$2 out=$3 extra status
  read -r -a extra <<<"$(field "$target" 3)"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # Every seed once as it stands first: a target's -max_len cuts the inputs
  # it reads from the corpus, and a found input kept as a seed must stay whole.
  local dir seeds keep=() o
  dir=$(table | awk -v n="$target" '$1 == n {print $2}')
  seeds=("$root/$dir/fuzz/seeds/$target"/*)
  for o in "${extra[@]}"; do [[ $o == -max_len=* ]] || keep+=("$o"); done
  if [[ -f ${seeds[0]} ]] && ! (cd "$out" && "./$target" -timeout=20 "${keep[@]}" "${seeds[@]}" >seeds.log 2>&1); then
    tail -40 "$out/seeds.log"
    echo "fuzz: $target failed on a seed (the last \"Running:\" above names it)"
    return 1
  fi
  set +e
  (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
     "${extra[@]}" -print_final_stats=1 -artifact_prefix="$out/" corpus >run.log 2>&1)
  status=$?
  set -e
  if [[ $status -ne 0 ]]; then
    tail -40 "$out/run.log"
    local found
    for found in "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*; do
      [[ -f $found && $found != *.min ]] || continue
      echo "fuzz: $target input $found:"
      od -c "$found" | head -20
      (cd "$out" && "./$target" -minimize_crash=1 -runs=20000 -max_total_time=60 -exact_artifact_path="$found.min" "$found" >/dev/null 2>&1) &&
        echo "fuzz: minimised to $found.min" || true
    done
    echo "fuzz: $target failed (status $status); the input is in $out/"
    return 1
  fi
  local execs cov
  execs=$(grep -Eo 'stat::number_of_executed_units: +[0-9]+' "$out/run.log" | grep -Eo '[0-9]+$' || echo '?')
  cov=$(grep -Eo 'stat::new_units_added: +[0-9]+' "$out/run.log" | grep -Eo '[0-9]+$' || echo '?')
  local start_cov end_cov
  start_cov=$(grep -Eo 'INITED cov: [0-9]+' "$out/run.log" | grep -Eo '[0-9]+$' | head -1 || true)
  end_cov=$(grep -Eo 'DONE +cov: [0-9]+' "$out/run.log" | grep -Eo '[0-9]+$' | tail -1 || true)
  echo "fuzz: $target ran ${seconds}s, $execs executions, $cov new inputs, edges ${start_cov:-?} -> ${end_cov:-?}, no crash and no sanitizer report"
}

target=${1:?usage: scripts/fuzz.sh TARGET|all|list [seconds] [build folder]}
seconds=${2:-25}
base=${3:-$root/build/fuzz}
case $target in
  list) names; exit 0 ;;
  build)
    # Every target built, none run: CI builds them once before the short runs.
    base=${2:-$root/build/fuzz}
    find_cxx
    build "$base" "${QUORVANE_FUZZ_JOBS:-$(nproc)}" $(names)
    exit ;;
  all)
    find_cxx
    build "$base" "${QUORVANE_FUZZ_JOBS:-$(nproc)}" $(names)
    jobs_at_once=${QUORVANE_FUZZ_CORES:-$(nproc)}
    failed=0 pids=() order=()
    for t in $(names); do
      while (( $(jobs -rp | wc -l) >= jobs_at_once )); do wait -n || true; done
      run "$t" "$seconds" "$base/$t" >"$base/$t/summary" 2>&1 &
      pids+=($!) order+=("$t")
    done
    for i in "${!pids[@]}"; do
      wait "${pids[$i]}" || failed=1
      cat "$base/${order[$i]}/summary"
    done
    exit $failed ;;
  *)
    names | grep -qx "$target" || { echo "fuzz: unknown target $target (scripts/fuzz.sh list)"; exit 2; }
    find_cxx
    build "$base" "${QUORVANE_FUZZ_JOBS:-2}" "$target"
    run "$target" "$seconds" "$base/$target" ;;
esac
