#!/usr/bin/env bash
# Builds desctree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# Names the cases that a build's test run skipped, with their reasons.
list_skipped() {
  local log="build/$1/Testing/Temporary/LastTest.log"
  [[ -f $log ]] || return 0
  grep -h '^skipped: ' "$log" | sed "s/^/$1: /" || true
}

cmake --workflow --preset dev
list_skipped dev
cmake --workflow --preset sanitize     # every test and the fuzzer under ASan and UBSan
list_skipped sanitize
cmake --workflow --preset release      # the .deb
python3 tests/packages/check_deb.py build/release/desctree_*.deb  # lintian, mandoc, its dates
cmake --workflow --preset windows-x86  # desctree.exe for 32-bit Windows, with the tests under Wine
list_skipped windows-x86
# The unit tests and the sample on emulated processors of each vector width (tests/cpu_models).
tests/cpu_models/run_cpu_models.py --linux-build build/dev --windows-build build/windows-x86
cmake --workflow --preset windows-x64  # its 64-bit twin, with the same tests under Wine
list_skipped windows-x64
