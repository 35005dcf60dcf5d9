#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build desctree (as root, with apt):
#   scripts/setup.sh build   the program alone
#   scripts/setup.sh         everything the tests need, including the route that runs the
#                            32-bit desctree.exe (see "Windows" in the README)
# Run a second time, it changes nothing.
set -euo pipefail

packages=(cmake ninja-build g++)
if [[ ${1:-all} != build ]]; then
packages+=(clang googletest libgtest-dev python3)
# The Windows builds (the program with the win32 thread model, its unit tests with the posix
# one), their tests under Wine, and the .deb package.
packages+=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-posix
           g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
           wine wine64 dpkg-dev)
# The checks of the .deb and its manual page.
packages+=(lintian mandoc)
# The fuzzer's runtime (clang's) and the memcheck runs.
packages+=(libclang-rt-14-dev valgrind)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

as_root() {
  if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null; then
    echo "setup: please run as root on Debian, to $1" >&2
    exit 1
  fi
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if ((${#missing[@]})); then
  as_root "install: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
[[ ${1:-all} != build ]] || exit 0

# The report of the coverage presets (coverage, coverage-windows-x86), without what gcovr
# only recommends.
if ! installed gcovr; then
  as_root "install gcovr"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends gcovr
fi

# --- The 32-bit route: Wine's 32-bit loader, and qemu ------------------------------------
# A kernel with 32-bit support runs the loader itself. Where the kernel cannot, binfmt_misc
# hands i386 ELF programs to qemu-i386. qemu-user-static is needed on every host, since the
# tests also run the programs on emulated processors (tests/cpu_models); it comes from the
# backports suite: the release's own qemu ignores MAP_FIXED_NOREPLACE, which Wine's
# address-space reservation relies on, and so takes about a minute per start.
wine32_loader=/usr/lib/wine/wine

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
backports=$codename-backports
backports_source=/etc/apt/sources.list.d/desctree-$backports.sources
binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=$binfmt/qemu-i386
qemu=/usr/bin/qemu-i386-static
# i386 ELF executables and shared objects (e_ident, e_type 2 or 3, e_machine 3).
i386_magic='\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
i386_mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# The archive that the system's own source for the release uses; backports live beside it.
release_archive() {
  apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' |
    awk -v release="$codename" '$2 == release { print $1; exit }'
}

qemu_from_backports() {
  installed qemu-user-static &&
    dpkg-query -W -f='${Version}' qemu-user-static | grep -q "~bpo"
}

install_packages() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
}

lists_stale=
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root "add the i386 architecture"
  dpkg --add-architecture i386
  lists_stale=1
fi
if ! installed wine32:i386; then
  as_root "install wine32:i386"
  apt-get update -q
  lists_stale=
  install_packages wine32:i386
fi

if [[ ! -f $backports_source ]]; then
  as_root "add the $backports source"
  archive=$(release_archive)
  [[ -n $archive ]] || { echo "setup: no apt source for $codename found" >&2; exit 1; }
  cat >"$backports_source" <<EOF
# Added by desctree's scripts/setup.sh, for qemu-user-static; remove this file to undo.
Types: deb
URIs: $archive
Suites: $backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  lists_stale=1
fi
qemu_changed=
if ! qemu_from_backports; then
  as_root "install qemu-user-static"
  [[ -z $lists_stale ]] || apt-get update -q
  install_packages -t "$backports" qemu-user-static
  qemu_changed=1
fi
"$wine32_loader" --version >/dev/null 2>&1 && exit 0

# The kernel cannot run it: qemu-i386 through binfmt_misc.
if [[ ! -f $binfmt/register ]]; then
  as_root "mount binfmt_misc"
  if ! mount -t binfmt_misc binfmt_misc "$binfmt"; then
    echo "setup: cannot mount binfmt_misc, which the 32-bit desctree.exe needs to run here" >&2
    exit 1
  fi
fi
# The F flag opens qemu once, at registration: after an upgrade of qemu, register anew.
if [[ -n $qemu_changed && -f $binfmt_entry ]] || { [[ -f $binfmt_entry ]] &&
     ! grep -qx "interpreter $qemu" "$binfmt_entry"; }; then
  as_root "register qemu-i386 anew"
  echo -1 >"$binfmt_entry"
fi
if [[ ! -f $binfmt_entry ]]; then
  as_root "register qemu-i386 with binfmt_misc"
  echo ":qemu-i386:M::$i386_magic:$i386_mask:$qemu:F" >"$binfmt/register"
elif ! grep -qx enabled "$binfmt_entry"; then
  as_root "enable qemu-i386 in binfmt_misc"
  echo 1 >"$binfmt_entry"
fi
if ! "$wine32_loader" --version >/dev/null 2>&1; then
  echo "setup: Wine's 32-bit loader does not run, even through qemu-i386" >&2
  exit 1
fi
