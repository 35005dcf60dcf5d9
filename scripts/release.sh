#!/usr/bin/env bash
# Builds a release into build/dist: the .deb, the archive of the same program for other Linux
# systems, both again for 64-bit ARM, the .zip of desctree.exe and that of its 64-bit twin,
# the debug information of each program (desctree-dbgsym's .debs, and a .debug file beside
# each .zip), the source archive of what it built (in a git checkout), the .buildinfo that
# names the commit and the versions of the tools, and SHA256SUMS for them all. The same
# sources give the same bytes wherever and by whomever they are built, under any umask and at
# any time, with the package versions that the .buildinfo lists (see "Releases" in the README).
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
made+=$'\n'$(ls build/release/desctree-*-linux-*.tar.gz)  # the archive for other Linux systems
# The same for 64-bit ARM, cross-built.
cmake --workflow --preset release-arm64 | tee "$log"
made+=$'\n'$(packages_of "$log")$'\n'$(ls build/release-arm64/desctree-dbgsym_*.deb)
made+=$'\n'$(ls build/release-arm64/desctree-*-linux-*.tar.gz)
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
# --- The sources and the record of the build ----------------------------------------------
# The C locale from here on: SHA256SUMS's file names and the .buildinfo's packages sorted by
# their bytes, in whatever locale the release is built.
export LC_ALL=C
version=$(sed -n '1s/^desctree (\([^)]*\)).*/\1/p' packaging/changelog)
seconds=$(sed -n 's/^set(ENV{SOURCE_DATE_EPOCH} \(.*\))$/\1/p' build/release/CPackReproducible.cmake)
if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
  scripts/source_archive.sh "$dist/desctree-$version.tar.gz" "$seconds"
else
  echo "release: not a git checkout, so no source archive"
fi
# The packages whose versions shape the bytes: the compilers, their libraries and binutils,
# CMake (CPack and the archive writer it links), dpkg-shlibdeps, gzip, git (the source
# archive), tar (the archive for other Linux systems).
tools=(gcc-12 g++-12 cpp-12 libgcc-12-dev libstdc++-12-dev libc6-dev linux-libc-dev binutils
       binutils-x86-64-linux-gnu gcc-mingw-w64-base mingw-w64-common)
tools+=(gcc-12-aarch64-linux-gnu g++-12-aarch64-linux-gnu cpp-12-aarch64-linux-gnu
        libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross
        linux-libc-dev-arm64-cross binutils-aarch64-linux-gnu)
for target in i686 x86-64; do
  tools+=("gcc-mingw-w64-$target-win32" "g++-mingw-w64-$target-win32" "mingw-w64-$target-dev"
          "binutils-mingw-w64-$target")
done
tools+=(cmake cmake-data libarchive13 zlib1g ninja-build dpkg dpkg-dev file libmagic1 gzip git
       tar)
buildinfo=$dist/desctree_${version}_$(dpkg --print-architecture).buildinfo
{
  echo "Format: 1.0"
  echo "Source: desctree"
  echo "Binary: desctree desctree-dbgsym"
  echo "Architecture: $(dpkg --print-architecture) arm64 source"
  echo "Version: $version"
  echo "Commit: $(scripts/commit.sh)"
  echo "Checksums-Sha256:"
  (cd "$dist" && for file in *.deb *.zip *.debug *.tar.gz; do
     [[ -f $file ]] || continue
     echo " $(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %s "$file") $file"
   done)
  echo "Build-Origin: $(dpkg-vendor --query Vendor)"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Installed-Build-Depends:"
  dpkg-query -W -f='${Package} (= ${Version})\n' "${tools[@]}" | sort -u | sed 's/^/ /; $!s/$/,/'
  echo "Environment:"
  echo " SOURCE_DATE_EPOCH=\"$seconds\""
} >"$buildinfo.new"
mv "$buildinfo.new" "$buildinfo"
(cd "$dist" && sha256sum -- * >SHA256SUMS)
echo "release: $dist"
cat "$dist/SHA256SUMS"
