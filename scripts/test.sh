#!/usr/bin/env bash
# Builds desctree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --workflow --preset dev
cmake --workflow --preset sanitize     # every test and the fuzzer under ASan and UBSan
cmake --workflow --preset release      # the .deb
cmake --workflow --preset windows-x86  # desctree.exe for 32-bit Windows: its headers, its .zip
cmake --workflow --preset windows-x64  # the 64-bit twin, with the tests under Wine
