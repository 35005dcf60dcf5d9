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

# Runs one stage of the test run and says how long it took.
stage() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  echo "stage $name: $((SECONDS - started)) s"
}

# Runs a build's workflow, then names the cases it skipped.
workflow() {
  cmake --workflow --preset "$1"
  list_skipped "$1"
}

stage setup scripts/setup.sh
stage dev workflow dev
stage sanitize workflow sanitize       # every test and the fuzzer under ASan and UBSan
stage release workflow release         # the .deb
stage deb-checks python3 tests/packages/check_deb.py build/release/desctree_*.deb  # lintian, mandoc, its dates
stage windows-x86 workflow windows-x86 # desctree.exe for 32-bit Windows, with the tests under Wine
# The unit tests and the sample on emulated processors of each vector width (tests/cpu_models).
stage cpu-models tests/cpu_models/run_cpu_models.py --linux-build build/dev --windows-build build/windows-x86
stage windows-x64 workflow windows-x64 # its 64-bit twin, with the same tests under Wine
echo "all stages: $SECONDS s"
