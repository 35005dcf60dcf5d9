#!/usr/bin/env bash
# Builds a release into build/dist: the .deb, the archive of the same program for other Linux
# systems, both again for 64-bit ARM, the .zip of desctree.exe and that of its 64-bit twin,
# the debug information of each program (desctree-dbgsym's .debs, and a .debug file beside
# each .zip), the source archive of what it built (in a git checkout), the .buildinfo that
# names the commit and the versions of the tools, and SHA256SUMS for them all. The same
# sources give the same bytes wherever and by whomever they are built, under any umask and at
# any time, with the package versions that the .buildinfo lists (see "Releases" in the README).
#   scripts/release.sh [--test-build]
# In a git checkout it builds only what is committed: a working tree that differs from its
# commit or holds files git does not track is refused, unless --test-build says that this is
# a build to test the changes, not a release.
set -euo pipefail
cd "$(dirname "$0")/.."

test_build=false
case ${1-} in
  --test-build) test_build=true ;;
  '') ;;
  *) echo "usage: scripts/release.sh [--test-build]" >&2; exit 2 ;;
esac

in_git_checkout() {
  [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]
}

# Names every file that differs from the commit or that git does not track, and stops.
refuse_changed_tree() {
  local changes
  # No optional locks: a status that refreshed the index would start the next build over.
  changes=$(GIT_OPTIONAL_LOCKS=0 git status --porcelain --untracked-files=all)
  [[ -n $changes ]] || return 0
  echo "release: the working tree differs from commit $(git rev-parse HEAD):" >&2
  sed 's/^/  /' <<<"$changes" >&2
  echo "release: commit or remove these files, or build with --test-build" >&2
  exit 1
}

if in_git_checkout && ! $test_build; then
  refuse_changed_tree
fi
# The variables that would choose the compilers, add to their flags or search paths, or steer
# CMake's installation and gzip, as the presets empty them (fixed-surroundings in
# CMakePresets.json), for the steps below that run without a preset; and dpkg-vendor's, which
# names the vendor.
unset CC CXX CFLAGS CXXFLAGS CPATH CPLUS_INCLUDE_PATH LIBRARY_PATH LDFLAGS RCFLAGS \
      CMAKE_TOOLCHAIN_FILE CMAKE_INSTALL_MODE GZIP DEB_VENDOR
# As the presets too: CPack's archive writer names no file whose path is not ASCII in the C
# locale, so the build runs in a UTF-8 one.
export LC_ALL=C.UTF-8

# Builds with a preset, then packs; prints the path of each package that CPack made.
packages_of() {
  sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$1"
}

# The programs that configuring a build tree found and its build runs: the compilers, as
# CMake determined them (a toolchain file's are in no cache entry), the binutils and the
# build tool.
programs_of() {
  local names='AR\|RANLIB\|LINKER\|OBJCOPY\|STRIP\|READELF\|MAKE_PROGRAM' compiler
  for compiler in "$1"/CMakeFiles/*/CMake{CXX,RC}Compiler.cmake; do
    [[ -f $compiler ]] || continue  # no resource compiler on Linux
    sed -n 's/^set(CMAKE_\(CXX\|RC\)_COMPILER "\(..*\)")$/\2/p' "$compiler"
  done
  sed -n "s/^CMAKE_\($names\):[A-Z]*=\(..*\)\$/\2/p" "$1/CMakeCache.txt"
}

# The Debian packages that installed a program (a command's path, or a link to it), one to a
# line; dpkg-query says "PACKAGE[:ARCH][, PACKAGE...]: PATH".
debian_packages_of() {
  local file owners
  file=$(realpath "$(command -v "$1")")
  if ! owners=$(dpkg-query --search "$file" 2>/dev/null); then
    echo "release: $file, which the build ran, is in no Debian package" >&2
    exit 1
  fi
  owners=${owners%%$'\n'*}
  tr ',' '\n' <<<"${owners%%: /*}" | sed 's/^ //; s/:.*//'
}

scripts/setup.sh release
mkdir -p build
log=build/release.log
made=
trees=()
# The Linux program for x86-64 and, cross-built, for 64-bit ARM: each .deb, its
# desctree-dbgsym and the archive for other Linux systems.
for preset in release release-arm64; do
  tree=build/$preset
  trees+=("$tree")
  cmake --workflow --preset "$preset" | tee "$log"
  made+=$(packages_of "$log")$'\n'$(ls "$tree"/desctree-dbgsym_*.deb)$'\n'
  made+=$(ls "$tree"/desctree-*-linux-*.tar.gz)$'\n'
done
# The Windows programs and their .zips alone, in build trees of their own: without the
# tests, so that neither Wine nor the unit tests' compilers are needed.
for preset in windows-x86 windows-x64; do
  tree=build/dist-$preset
  trees+=("$tree")
  cmake --preset "$preset" -B "$tree" -DBUILD_TESTING=OFF
  cmake --build "$tree"
  (cd "$tree" && cpack) | tee "$log"
  made+=$(packages_of "$log")$'\n'$(ls "$tree"/desctree-*.debug)$'\n'
done
rm -f "$log"

dist=build/dist
rm -rf "$dist"
mkdir -p "$dist"
while IFS= read -r package; do
  cp "$package" "$dist/"
done <<<"${made%$'\n'}"  # a path on each line
# --- The sources and the record of the build ----------------------------------------------
# The C locale from here on: SHA256SUMS's file names and the .buildinfo's packages sorted by
# their bytes, in whatever locale the release is built.
export LC_ALL=C
version=$(sed -n '1s/^desctree (\([^)]*\)).*/\1/p' packaging/changelog)
seconds=$(sed -n 's/^set(ENV{SOURCE_DATE_EPOCH} \(.*\))$/\1/p' build/release/CPackReproducible.cmake)
if in_git_checkout; then
  scripts/source_archive.sh "$dist/desctree-$version.tar.gz" "$seconds"
else
  echo "release: not a git checkout, so no source archive"
fi
# The packages whose versions shape the bytes: those of the programs that the build trees
# name (the compilers, binutils and ninja that the builds really ran), and beside them what
# the GNU compilers run and link (their back ends, libraries and headers; the 64-bit ARM
# cross compiler's too), CMake (CPack and the archive writer it links), dpkg-deb and the tar
# it runs (and the archives for other Linux systems), dpkg-shlibdeps, file, gzip and git (the
# source archive).
tools=(gcc-12 cpp-12 libgcc-12-dev libstdc++-12-dev libc6-dev linux-libc-dev binutils
       gcc-mingw-w64-base mingw-w64-common)
tools+=(gcc-12-aarch64-linux-gnu cpp-12-aarch64-linux-gnu libgcc-12-dev-arm64-cross
        libstdc++-12-dev-arm64-cross libc6-dev-arm64-cross linux-libc-dev-arm64-cross)
for target in i686 x86-64; do
  tools+=("gcc-mingw-w64-$target-win32" "mingw-w64-$target-dev")
done
tools+=(cmake cmake-data libarchive13 zlib1g dpkg tar dpkg-dev file libmagic1 gzip git)
for tree in "${trees[@]}"; do
  programs=$(programs_of "$tree")
  while IFS= read -r program; do
    packages=$(debian_packages_of "$program")
    mapfile -t found <<<"$packages"
    tools+=("${found[@]}")
  done <<<"$programs"
done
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
