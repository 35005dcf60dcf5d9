#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build desctree (as root, with apt):
#   scripts/setup.sh build   the program alone
#   scripts/setup.sh release what scripts/release.sh needs: the Windows and 64-bit ARM
#                            compilers and dpkg-dev
#   scripts/setup.sh         everything the tests need, including the route that runs the
#                            32-bit desctree.exe (see docs/windows.md)
# Run a second time, it changes nothing.
set -euo pipefail

# Each package is named for a tool the build or the tests use; apt installs none of the
# packages they only recommend.
packages=(cmake ninja-build g++)
if [[ ${1:-all} != build ]]; then
# The release: the Windows program's compilers (win32 thread model) and the targets' objdump,
# windres and addr2line; dpkg-shlibdeps for the .deb's dependencies, and file, with which
# CPack finds the programs that dpkg-shlibdeps reads.
packages+=(g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-i686
           binutils-mingw-w64-x86-64 dpkg-dev file)
# The 64-bit ARM program's compilers and binutils.
packages+=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu)
fi
if [[ ${1:-all} == all ]]; then
packages+=(clang)                     # the sanitize build's compiler
packages+=(googletest libgtest-dev)   # GoogleTest's sources (Windows builds), its host library
packages+=(python3)                   # the test drivers
packages+=(python3-pefile)            # their reading of the Windows programs' headers
packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix)  # the Windows unit tests'
packages+=(wine wine64)  # wineserver and Wine's 64-bit loader (its 32-bit one: see below)
# The checks of the .deb and its manual page, which is also rendered as man (groff) shows it.
packages+=(lintian mandoc man-db)
# The fuzzer's runtime (clang's) and the memcheck runs.
packages+=(libclang-rt-14-dev valgrind)
# The check of the packaged program's protections (hardening-check), and the second build of
# the release at another clock (faketime).
packages+=(devscripts faketime)
packages+=(mmdebstrap)  # the minimal Debian 11 root in which the .deb is installed
packages+=(locales)  # localedef, for the Russian and French locales below
packages+=(gcovr)    # the HTML report of the coverage presets (coverage, coverage-windows-x86)
# With util-linux's unshare, the release build's test gives the packaged program a drive C:
# of its own.
packages+=(mount)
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

# One update of the package lists and one install for all that is missing. The lock
# timeout lets a set-up wait for another one on the same machine.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}

install_missing() {
  ((${#missing[@]})) || return 0
  as_root "install: ${missing[*]}"
  apt_get update -q
  apt_get install -y -q --no-install-recommends "${missing[@]}"
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
if [[ ${1:-all} != all ]]; then
  install_missing
  exit 0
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

# The architecture and the source come first, so that the one update covers them.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root "add the i386 architecture"
  dpkg --add-architecture i386
fi
installed wine32:i386 || missing+=(wine32:i386)  # Wine's 32-bit loader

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
fi
qemu_changed=
if ! qemu_from_backports; then
  missing+=("qemu-user-static/$backports")  # qemu-i386 and qemu-x86_64, from backports
  qemu_changed=1
fi
install_missing

# --- The locales in which Wine writes a console's text in Russian and French --------------
# Made with localedef from the sources in the locales package (about 4 s and 1.5 MB each),
# rather than installed whole from locales-all (229 MB, about 13 s).
for name in ru_RU fr_FR; do
  if ! locale -a | grep -qx "$name.utf8"; then
    as_root "make the locale $name.UTF-8"
    localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done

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
