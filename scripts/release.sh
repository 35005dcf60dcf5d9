#!/usr/bin/env bash
# Builds a release into build/dist: the .deb, the .zip of desctree.exe and that of its 64-bit
# twin, the debug information of each program (desctree-dbgsym's .deb, and a .debug file
# beside each .zip), and SHA256SUMS for them all. The same sources give the same bytes
# wherever they are built, under any umask and at any time, with the same Debian release's
# packages (see "Releases" in the README).
set -euo pipefail
cd "$(dirname "$0")/.."

# Builds with a preset, then packs; prints the path of each package that CPack made.
packages_of() {
  sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$1"
}

scripts/setup.sh release
mkdir -p build
log=build/release.log
cmake --workflow --preset release | tee "$log"
made=$(packages_of "$log")$'\n'$(ls build/release/desctree-dbgsym_*.deb)
# The Windows programs and their .zips alone, in build trees of their own: without the
# tests, so that neither Wine nor the unit tests' compilers are needed.
for preset in windows-x86 windows-x64; do
  tree=build/dist-$preset
  cmake --preset "$preset" -B "$tree" -DBUILD_TESTING=OFF
  cmake --build "$tree"
  (cd "$tree" && cpack) | tee "$log"
  made+=$'\n'$(packages_of "$log")$'\n'$(ls "$tree"/desctree-*.debug)
done
rm -f "$log"

dist=build/dist
rm -rf "$dist"
mkdir -p "$dist"
while IFS= read -r package; do
  cp "$package" "$dist/"
done <<<"$made"
(cd "$dist" && sha256sum -- *.deb *.zip *.debug >SHA256SUMS)
echo "release: $dist"
cat "$dist/SHA256SUMS"
