#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build desctree (as root, with apt):
#   scripts/setup.sh build   the program alone
#   scripts/setup.sh         everything the tests need
set -euo pipefail

packages=(cmake ninja-build g++)
if [[ ${1:-all} != build ]]; then
packages+=(clang googletest libgtest-dev python3)
# The Windows builds, their tests under Wine, and the .deb package.
packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
           binutils-mingw-w64-x86-64 wine wine64 dpkg-dev)
# The checks of the .deb and its manual page.
packages+=(lintian mandoc)
# The fuzzer's runtime (clang's) and the memcheck runs.
packages+=(libclang-rt-14-dev valgrind)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
    echo "setup: please install: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
