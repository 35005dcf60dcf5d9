#!/usr/bin/env bash
# Builds desctree, runs it on the bundled sample descriptor file and shows the table.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target desctree
drive_c=build/dev/drive_c
mkdir -p "$drive_c/tesk/mesh" build/dev/sample
cp samples/d2004.bin "$drive_c/tesk/mesh/d2004.bin"
cd build/dev/sample
../app/desctree </dev/null
echo "--- desctree.txt ($(wc -c <desctree.txt) bytes, $(wc -l <desctree.txt) lines; TAB shown as ^I, CR as ^M):"
cat -A desctree.txt
