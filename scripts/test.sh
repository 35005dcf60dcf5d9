#!/usr/bin/env bash
# Builds desctree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

# Names the cases that a build's test run skipped, with their reasons.
list_skipped() {
  local log="build/$1/Testing/Temporary/LastTest.log"
  [[ -f $log ]] || return 0
  grep -h '^skipped: ' "$log" | sed "s/^/$1: /" || true
}

# Runs a workflow, then names the cases that its build (by default the one of that name)
# skipped.
workflow() {
  cmake --workflow --preset "$1"
  list_skipped "${2:-$1}"
}

# Runs a test preset of a build that is already made, then names the cases it skipped.
tested() {
  ctest --preset "$1"
  list_skipped "$2"
}

# Runs one stage of the test run and says how long it took and, where Python is there to
# count it (scripts/cpu_time.py), the processor time of all its processes: the wall time
# less that is what the stage waited.
stage() {
  local name=$1 started=$SECONDS
  shift
  if command -v python3 >/dev/null; then
    python3 scripts/cpu_time.py "stage $name" bash scripts/test.sh --stage "$@"
  else
    "$@"
    echo "stage $name: $((SECONDS - started)) s"
  fi
}

# Starts a stage in the background, its output kept in build/NAME.log until it is waited for.
declare -A beside_pids=()
stage_beside() {
  mkdir -p build
  stage "$@" >"build/$1.log" 2>&1 &
  beside_pids[$1]=$!
  trap 'kill "${beside_pids[@]}" 2>/dev/null || true' EXIT
}

# Waits for the stage NAME in the background, shows its output, and fails where it failed.
wait_for_stage_beside() {
  local name=$1 status=0
  wait "${beside_pids[$name]}" || status=$?
  unset "beside_pids[$name]"
  cat "build/$name.log"
  return "$status"
}

# The 64-bit twin's Windows stage, then the release built a second time, at another path,
# umask and clock (it needs nothing of the first build).
twin_then_second_release() {
  stage windows-x64 workflow windows-x64
  stage second-release python3 tests/packages/check_reproducible.py --build build/second-release
}

# A stage's command, run by stage() in a process of its own.
if [[ ${1:-} == --stage ]]; then
  shift
  "$@"
  exit
fi

rm -rf build/second-release
stage setup scripts/setup.sh
stage dev workflow quick dev           # the dev build and its tests, but for the memcheck runs
# The memcheck runs take one processor, which the next stages share with them; the build trees
# share nothing.
stage_beside memcheck tested memcheck dev
stage sanitize workflow sanitize       # every test and the fuzzer under ASan and UBSan
stage release workflow release         # the .deb
stage deb-checks python3 tests/packages/check_deb.py build/release/desctree_*.deb  # lintian, mandoc, its dates
stage deb-check-refusals python3 tests/packages/check_deb_test.py build/release/desctree_*.deb  # on packages made bad
stage deb-debug-file tested release release  # the packaged program's address mapped with desctree-dbgsym
wait_for_stage_beside memcheck
# The twin's stage, with the same tests under Wine, runs beside the 32-bit product's: each
# Windows test run takes one test at a time. The second release build then takes the processor
# that the twin leaves free before the product's tests end.
stage_beside twin twin_then_second_release
stage windows-x86 workflow windows-x86 # desctree.exe for 32-bit Windows, with the tests under Wine
# The unit tests and the sample on emulated processors of each vector width (tests/cpu_models).
stage cpu-models tests/cpu_models/run_cpu_models.py --linux-build build/dev --windows-build build/windows-x86
wait_for_stage_beside twin
# The second release compared byte for byte with the first.
stage reproducible python3 tests/packages/check_reproducible.py --compare build/second-release
echo "all stages: $SECONDS s"
