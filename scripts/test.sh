#!/usr/bin/env bash
# Sets up, builds and runs every test suite; ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
# CI's sanitizer build, without debug info: its compilers take about a third
# less memory and time than the dev preset's, which a fresh machine's cold
# build needs. QUORVANE_TEST_PRESET=dev tests the debugger's build.
preset=${QUORVANE_TEST_PRESET:-ci}
log=$(mktemp)
cores=$(nproc)

# The fuzz targets' clang build needs nothing of the program's build: where
# there are cores to spare it runs beside it, at a lower priority, and
# CTest's own build of them then finds them made (or reports what failed).
# Four jobs (1.5 GB at most, which the build's memory budget leaves it) end
# it well before the program's build.
fuzzing=
if (( cores >= 8 )); then
  QUORVANE_FUZZ_JOBS=4 nice scripts/fuzz.sh build "build/$preset/fuzz" >"$log.fuzz" 2>&1 &
  fuzzing=$!
fi
built=0
scripts/build.sh "$preset" || built=1
[[ -n $fuzzing ]] && { wait "$fuzzing" || true; }
(( built == 0 )) || { rm -f "$log" "$log".*; echo "0 passed, 1 failed"; exit 1; }

passed=0
failed=0

# The system credential store is tested for real: a private session bus with
# an unlocked keyring, so no user's own keyring is touched.
keyring_home=$(mktemp -d)
bus_pid=
if command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  mkdir -p "$keyring_home/run" && chmod 700 "$keyring_home/run"
  if bus=$(XDG_RUNTIME_DIR="$keyring_home/run" dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1); then
    export DBUS_SESSION_BUS_ADDRESS=${bus%%$'\n'*}
    bus_pid=${bus##*$'\n'}
    if printf 'quorvane-tests' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
         gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null; then
      export QUORVANE_SECRET_SERVICE=required
    fi
  fi
fi
stop_keyring() { [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null; rm -rf "$keyring_home"; }
trap stop_keyring EXIT

# Each suite's run: `run_luau` and `run_ui SUITE` write their output to
# files of their own, and `count_*` adds what they passed and failed.
run_luau() {
  [[ -f zelvador-core/tests/luau/run.mjs ]] || return 0
  node zelvador-core/tests/luau/run.mjs zelvador-core/tests/luau/{unit,tools,work,internal}.luau >"$log.luau" 2>&1
}
count_luau() {
  [[ -f zelvador-core/tests/luau/run.mjs ]] || return 0
  cat "$log.luau"
  if read -r p f < <(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log.luau" | tail -1 | sed -E 's/ passed, / /; s/ failed//'); then
    passed=$((passed + p)); failed=$((failed + f))
  else
    failed=$((failed + 1))
  fi
}
has_ui_suite() {
  [[ -f desktop/ui/package.json ]] &&
    node -e 'process.exit(require("./desktop/ui/package.json").scripts?.[process.argv[1]] ? 0 : 1)' "$1"
}
run_ui() {
  has_ui_suite "$1" || return 0
  (cd desktop/ui && QUORVANE_BIN="$PWD/../../build/$preset/desktop/quorvane" npm run --silent "$1" -- --reporter=json --outputFile="$log.$1.json" "${@:2}") >"$log.$1.out" 2>&1
  echo $? >"$log.$1.status"
}
count_ui() {
  has_ui_suite "$1" || return 0
  tail -40 "$log.$1.out"
  if [[ -f $log.$1.json ]]; then
    # A file that failed outside its tests (a hook, an import) counts once;
    # a file whose tests failed is counted by those tests alone.
    read -r p f < <(node -e 'const r=require(process.argv[1]);const bare=(r.testResults??[]).filter(s=>s.status==="failed"&&!(s.assertionResults??[]).some(a=>a.status==="failed")).length;console.log((r.numPassedTests??0)+" "+((r.numFailedTests??0)+bare))' "$log.$1.json")
    passed=$((passed + p)); failed=$((failed + f))
    # A run that failed with none of its files failing ended outside them (a
    # file whose worker never started is in no report): it counts once.
    if (( f == 0 )) && [[ $(cat "$log.$1.status" 2>/dev/null) != 0 ]]; then
      failed=$((failed + 1))
      echo "FAILED $1: the run ended in an error outside its files (above)"
    fi
    # The reporter writes JSON only: name what failed so a log shows it.
    node -e 'const r=require(process.argv[1]);for(const s of r.testResults??[]){if(s.status==="failed"&&!(s.assertionResults??[]).some(a=>a.status==="failed"))console.log("FAILED suite "+s.name+": "+(s.message??"").split("\n").slice(0,20).join("\n"));for(const a of s.assertionResults??[])if(a.status==="failed")console.log("FAILED "+s.name.split("/").pop()+" > "+a.fullName+"\n  "+(a.failureMessages??[]).join("\n").split("\n").slice(0,12).join("\n  "))}' "$log.$1.json"
  else
    failed=$((failed + 1))
  fi
}

# The Studio plugin's Luau tests in luau-web (the runs against a real bridge
# are CTest's) and the UI's Vitest need neither the program nor a browser:
# where there are cores to spare they run beside CTest, on a few of them.
beside=
if (( cores >= 8 )); then
  { run_luau; run_ui test --maxWorkers=$((cores / 4)); } &
  beside=$!
fi

# C++: CTest over every GoogleTest case.
ctest --preset "$preset" -j"$cores" --output-on-failure 2>&1 | tee "$log"
line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -1)
if [[ -n $line ]]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*tests passed, ([0-9]+) tests failed.*/\1/' <<<"$line")
  passed=$((passed + total - f))
  failed=$((failed + f))
else
  failed=$((failed + 1))
fi

if [[ -n $beside ]]; then wait "$beside"; else run_luau; run_ui test; fi
count_luau
count_ui test

# Web UI: the end-to-end run against the real backend.
run_ui e2e
count_ui e2e
rm -f "$log" "$log".*
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
