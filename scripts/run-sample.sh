#!/usr/bin/env bash
# Builds desctree, runs it on the bundled sample descriptor file and shows the table.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
cmake --preset sample >/dev/null
cmake --build --preset sample
drive_c=build/sample/drive_c
mkdir -p "$drive_c/tesk/mesh" build/sample/run
cp samples/d2004.bin "$drive_c/tesk/mesh/d2004.bin"
cd build/sample/run
../app/desctree </dev/null
echo "--- desctree.txt ($(wc -c <desctree.txt) bytes, $(wc -l <desctree.txt) lines; TAB shown as ^I, CR as ^M):"
cat -A desctree.txt
