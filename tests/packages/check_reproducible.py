#!/usr/bin/python3
"""Builds the release a second time and compares it, byte for byte, with the first build's
artefacts: the .deb and its -dbgsym, the archive for other Linux systems, the same three for
64-bit ARM, the two Windows .zips and their .debug files, and the build trees' desctree.exe
and 64-bit twin.

The second build follows "Rebuilding a release" in docs/releases.md from the source archive,
its commands read from the section (rebuild_steps.py): the first build's packages, the source
archive of the working tree (scripts/source_archive.sh, made with core.autocrlf=true, so that
its text files have the line ends of such a checkout) and their SHA256SUMS are put into
~/Downloads as a release is published; its shell checks them against SHA256SUMS, unpacks the
archive there, leaves SOURCE_DATE_EPOCH unset, runs scripts/release.sh and compares the
sums of the packages, which must be the same. It does so at another path, one with a space
and a letter beyond ASCII, with no git history, as the user nobody (when this runs as root),
with umask 077 (0022 where this runs under 077), its clock a year on the other side of the
release's time from the first build's (faketime), another time zone and locale, an
environment that would choose other compilers, flags and tool options, SOURCE_DATE_EPOCH
set for the section's step to unset, and one build step at a time. It compiles and links
every object of the artefacts anew (not the tests, which are no part of them). On a
difference it names the artefact and the first differing member, field or offset; it
refuses a second build made under the first one's umask, on its side of the release's time,
in its time zone or in its locale (the second build writes down the clock, zone and locale
it ran with), and checks that the second build's SHA256SUMS holds the digests of its files
and lists every package, and that the changelog's latest entry names each file of that
release (tests/docs/check_docs.py).

usage: check_reproducible.py [--keep]   the second build in a temporary folder, then the comparison
       check_reproducible.py --build DIR   only the second build, in DIR (it needs the first
                                           build's packages)
       check_reproducible.py --compare DIR only the comparison with the second build in DIR
The first build is that of the source tree that holds this file.
"""

import argparse
import email.utils
import glob
import gzip
import hashlib
import io
import lzma
import os
import pathlib
import pwd
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "support", "python"))
sys.path.insert(0, os.path.join(REPO, "tests", "docs"))

from desctree_testing import pe  # noqa: E402  (where a PE file differs)
import rebuild_steps  # noqa: E402  (beside this file: the commands of "Rebuilding a release")
from desctree_testing.users import NOBODY, become_nobody  # noqa: E402  (the tests' way to be nobody)
import check_docs  # noqa: E402  (the changelog's list of a release's files)

# Each artefact: where the first build has it (the test run's build trees), and where the
# second (scripts/release.sh) has it.
ARTEFACTS = [
    ("build/release/desctree_*.deb", "build/dist/desctree_*_amd64.deb"),
    ("build/windows-x86/desctree-*-win32.zip", "build/dist/desctree-*-win32.zip"),
    ("build/windows-x64/desctree-*-win64.zip", "build/dist/desctree-*-win64.zip"),
    ("build/windows-x86/app/desctree.exe", "build/dist-windows-x86/app/desctree.exe"),
    ("build/windows-x64/app/desctree.exe", "build/dist-windows-x64/app/desctree.exe"),
    ("build/release/desctree-dbgsym_*.deb", "build/dist/desctree-dbgsym_*_amd64.deb"),
    ("build/release/desctree-*-linux-x86_64.tar.gz", "build/dist/desctree-*-linux-x86_64.tar.gz"),
    ("build/release-arm64/desctree_*.deb", "build/dist/desctree_*_arm64.deb"),
    ("build/release-arm64/desctree-dbgsym_*.deb", "build/dist/desctree-dbgsym_*_arm64.deb"),
    ("build/release-arm64/desctree-*-linux-aarch64.tar.gz",
     "build/dist/desctree-*-linux-aarch64.tar.gz"),
    ("build/windows-x86/desctree-*-win32.debug", "build/dist/desctree-*-win32.debug"),
    ("build/windows-x64/desctree-*-win64.debug", "build/dist/desctree-*-win64.debug"),
]
SUMS = "build/dist/SHA256SUMS"
# Inside the second build's folder: its HOME, a path that a shell or CMake would split at its
# space, and whose letter ö is two bytes in UTF-8; the release is published into its
# Downloads, and unpacked there.
SECOND_HOME = os.path.join("another path", "tö")
DOWNLOADS = "Downloads"
SECOND_FOLDER = "second"  # in the folder given to --build and --compare: the second build's folder
# In the second build's tree: its clock, time zone and locale, as the process that runs
# scripts/release.sh has them.
SURROUNDINGS = "build/surroundings"

# What differs for the second build.
YEAR = 365 * 86400
SECOND_ENVIRONMENT = {
    "CMAKE_BUILD_PARALLEL_LEVEL": "1",  # the steps in another order than a parallel build's
    "FAKETIME_DONT_FAKE_MONOTONIC": "1",  # timeouts and waits keep the real clock
}
# What a builder's shell may hold, as Debian's package builds set it (dpkg-buildflags) and
# beyond: other compilers and flags, a linker option that MinGW's rejects, gzip's and CMake's
# options; and the compilers' search paths, given a folder whose <cstddef> stops a compiler
# that reads it (hostile_headers). None of it may reach the artefacts.
HOSTILE_ENVIRONMENT = {
    "CC": "clang", "CXX": "clang++",
    "CFLAGS": "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security",
    "CXXFLAGS": "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security",
    "LDFLAGS": "-Wl,-z,relro", "RCFLAGS": "--language=0x407",
    "GZIP": "--rsyncable", "CMAKE_INSTALL_MODE": "ABS_SYMLINK_OR_COPY",
    "CMAKE_TOOLCHAIN_FILE": "/nonexistent/toolchain.cmake", "CMAKE_BUILD_TYPE": "Debug",
}
HOSTILE_HEADER = "cstddef"


def hostile_headers(folder):
    """Makes the folder of headers that the compilers must not read; returns the variables
    that name it to them."""
    headers = os.path.join(folder, "headers from the shell")
    os.makedirs(headers)
    with open(os.path.join(headers, HOSTILE_HEADER), "w") as header:
        header.write("#error the shell's include path reached the release's compiler\n")
    return {"CPATH": headers, "CPLUS_INCLUDE_PATH": headers, "LIBRARY_PATH": headers}


# git's settings for the source archive: a commit encoding that would add a header to the
# snapshot commit, and CR LF line ends.
HOSTILE_GIT_CONFIG = {"core.autocrlf": "true", "i18n.commitEncoding": "ISO-8859-1"}


def other_umask():
    """077, or 0022 where this process (and so the first build) has 077."""
    current = os.umask(0o022)
    os.umask(current)
    return 0o022 if current == 0o077 else 0o077


UMASK = other_umask()
FIRST_BUILD_TREE = "build/release"  # its folder's mode shows the umask of the build that made it


def current_locale():
    """The locale of this process, and so of the first build."""
    return os.environ.get("LC_ALL") or os.environ.get("LANG") or "C"


def other_locale():
    """C.UTF-8, or C where this process (and so the first build) runs in C.UTF-8."""
    return "C" if current_locale().startswith("C.UTF-8") else "C.UTF-8"


def current_zone():
    """The offset from UTC of this process's time zone, and so of the first build's: +HHMM."""
    return time.strftime("%z")


def other_zone():
    """14 hours ahead of UTC, or UTC where this process is 14 hours ahead."""
    return "UTC0" if current_zone() == "+1400" else "XST-14"


def version():
    """The release's version, that of the changelog's latest entry."""
    with open(os.path.join(REPO, "packaging", "changelog"), encoding="utf-8") as changelog:
        return changelog.readline().split("(", 1)[1].split(")", 1)[0]


def release_time():
    """The release's time: SOURCE_DATE_EPOCH, or that of the changelog's latest entry."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    with open(os.path.join(REPO, "packaging", "changelog"), encoding="utf-8") as changelog:
        trailer = next(line for line in changelog if line.startswith(" -- "))
    return int(email.utils.parsedate_to_datetime(trailer.split("  ", 1)[1]).timestamp())


def other_clock(first_clock, release):
    """A year on the other side of the release's time from the first build's clock: behind
    it, where the first build's clock is at or after it (dpkg-deb keeps earlier times), else
    ahead."""
    return release - YEAR if first_clock >= release else release + YEAR


def faketime_offset(seconds):
    """faketime's argument for a clock that is at `seconds` now and runs on: an offset, since
    with a start time (@...) it keeps the time zone that a process had as it started, and
    CPack's own (UTC) would go unread."""
    return f"{seconds - time.time():+.0f}"


# --- The second build ----------------------------------------------------------------------

def git_config_environment(settings):
    """git's settings as the variables that give them to every git command."""
    environment = {"GIT_CONFIG_COUNT": str(len(settings))}
    for index, (key, value) in enumerate(settings.items()):
        environment[f"GIT_CONFIG_KEY_{index}"] = key
        environment[f"GIT_CONFIG_VALUE_{index}"] = value
    return environment


def source_archive(repo, archive):
    """The working tree's source archive, with the release's time, made under the hostile
    environment and git settings (its text files as core.autocrlf=true checks them out)."""
    environment = {**os.environ, **HOSTILE_ENVIRONMENT,
                   **git_config_environment(HOSTILE_GIT_CONFIG)}
    subprocess.run([os.path.join(repo, "scripts", "source_archive.sh"), archive,
                    str(release_time())], env=environment, check=True)


def become_second_builder():
    """Run in the second build's process: nobody, where this runs as root, and UMASK."""
    if os.geteuid() == 0:
        become_nobody()
    os.umask(UMASK)


def hand_over(work):
    """Gives the second build's folder to nobody, where this runs as root."""
    if os.geteuid() == 0:
        for folder, _, files in os.walk(work):
            for path in [folder] + [os.path.join(folder, name) for name in files]:
                os.chown(path, NOBODY, NOBODY)


# Run by the second build's shell in the unpacked tree, before scripts/release.sh: writes down
# its clock, zone and locale.
RECORD_SURROUNDINGS = f"""mkdir -p build &&
printf 'clock %s\\nzone %s\\nlocale %s\\n' "$(date +%s)" "$(date +%z)" "${{LC_ALL:-${{LANG:-C}}}}" \\
  >{SURROUNDINGS}"""


def publish(first, downloads):
    """Puts into `downloads` what a release publishes: the first build's packages and debug
    files, the working tree's source archive and SHA256SUMS, written as scripts/release.sh
    writes it."""
    os.makedirs(downloads)
    for pattern, _ in ARTEFACTS:
        if pattern.endswith(".exe"):
            continue
        for path in glob.glob(os.path.join(first, pattern)):
            shutil.copyfile(path, os.path.join(downloads, os.path.basename(path)))
    source_archive(REPO, os.path.join(downloads, f"desctree-{version()}.tar.gz"))
    names = sorted(os.listdir(downloads), key=os.fsencode)
    with open(os.path.join(downloads, "SHA256SUMS"), "w") as sums:
        for name in names:
            sums.write(f"{sha256(os.path.join(downloads, name))}  {name}\n")


def build_release(home, log_path):
    """Follows "Rebuilding a release" in `home`/Downloads, as the second build; returns
    whether every step passed."""
    environment = {**os.environ, **SECOND_ENVIRONMENT, **HOSTILE_ENVIRONMENT,
                   **hostile_headers(os.path.dirname(log_path)),
                   "TZ": other_zone(), "LC_ALL": other_locale(), "HOME": home,
                   "SOURCE_DATE_EPOCH": str(release_time() + 86400)}  # for the steps to unset
    clock = faketime_offset(other_clock(time.time(), release_time()))
    with open(os.path.join(REPO, rebuild_steps.DOCS), encoding="utf-8") as docs:
        script = rebuild_steps.script(docs.read(), RECORD_SURROUNDINGS)
    with open(log_path, "wb") as log:
        hand_over(os.path.dirname(log_path))
        result = subprocess.run(["faketime", "-f", clock, "bash", "-c", script],
                                env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=become_second_builder)
    return result.returncode == 0


# --- Where two files differ ----------------------------------------------------------------

def offset_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    where = f"offset {at:#x}"
    region = pe.region(b, at)
    if region:
        where += f" ({region})"
    if len(a) != len(b):
        where += f"; {len(a)} bytes, expected {len(b)}"
    return where


def field_difference(fields_a, fields_b):
    for name in fields_b:
        if fields_a[name] != fields_b[name]:
            return f"{name} {fields_a[name]!r}, expected {fields_b[name]!r}"
    return None


def members_difference(members_a, members_b):
    """Members are (name, header fields, contents); the first that differs, and where."""
    names_a = [name for name, _, _ in members_a]
    names_b = [name for name, _, _ in members_b]
    if names_a != names_b:
        return f"members {names_a}, expected {names_b}"
    for (name, fields_a, body_a), (_, fields_b, body_b) in zip(members_a, members_b):
        found = field_difference(fields_a, fields_b) or first_difference(body_a, body_b)
        if found:
            return f"member {name}: {found}"
    return None


def ar_members(data):
    members, at = [], 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        size = int(header[48:58])
        text = header.decode("ascii")
        fields = {"time": text[16:28].strip(), "uid": text[28:34].strip(),
                  "gid": text[34:40].strip(), "mode": text[40:48].strip()}
        members.append((text[:16].strip().rstrip("/"), fields, data[at + 60:at + 60 + size]))
        at += 60 + size + size % 2
    return members


def tar_members(data):
    members = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as archive:
        for info in archive.getmembers():
            fields = {"mode": f"{info.mode:04o}", **{key: getattr(info, key) for key in
                      ("uid", "gid", "uname", "gname", "mtime", "type", "linkname")}}
            body = archive.extractfile(info).read() if info.isfile() else b""
            members.append((info.name, fields, body))
    return members


def zip_members(data):
    members = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            fields = {key: getattr(info, key) for key in
                      ("date_time", "external_attr", "create_system", "compress_type", "extra",
                       "comment", "flag_bits")}
            members.append((info.filename, fields, archive.read(info)))
    return members


def stream_difference(a, b, decompress, header_size):
    inner_a, inner_b = decompress(a), decompress(b)
    if inner_a != inner_b:
        return "contents: " + first_difference(inner_a, inner_b)
    if a[:header_size] != b[:header_size]:
        return "header " + offset_difference(a[:header_size], b[:header_size])
    return offset_difference(a, b)


def is_tar(data):
    return len(data) >= 512 and data[257:262] == b"ustar"


def first_difference(a, b):
    """Where `a` first differs from `b` (the expected), or None when they are the same."""
    if a == b:
        return None
    try:
        if a.startswith(b"!<arch>\n") and b.startswith(b"!<arch>\n"):
            return members_difference(ar_members(a), ar_members(b)) or offset_difference(a, b)
        if a.startswith(b"\x1f\x8b") and b.startswith(b"\x1f\x8b"):
            return "gzip " + stream_difference(a, b, gzip.decompress, 10)
        if a.startswith(b"\xfd7zXZ\0") and b.startswith(b"\xfd7zXZ\0"):
            return "xz " + stream_difference(a, b, lzma.decompress, 12)
        if is_tar(a) and is_tar(b):
            return members_difference(tar_members(a), tar_members(b)) or offset_difference(a, b)
        if a.startswith(b"PK\x03\x04") and b.startswith(b"PK\x03\x04"):
            return members_difference(zip_members(a), zip_members(b)) or offset_difference(a, b)
    except (ValueError, EOFError, OSError, tarfile.TarError, zipfile.BadZipFile,
            lzma.LZMAError) as error:
        return f"unreadable ({error}); {offset_difference(a, b)}"
    return offset_difference(a, b)


# --- The comparison ------------------------------------------------------------------------

def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def pairs(first, second):
    """(first build's file, second build's file) for each artefact, or a problem."""
    found, problems = [], []
    for first_pattern, second_pattern in ARTEFACTS:
        made = glob.glob(os.path.join(second, second_pattern))
        if len(made) != 1:
            problems.append(f"the second build made {len(made)} files {second_pattern}")
            continue
        original = os.path.join(first, os.path.dirname(first_pattern), os.path.basename(made[0]))
        if not os.path.isfile(original):
            problems.append(f"the first build has no {os.path.relpath(original, first)}")
            continue
        found.append((original, made[0]))
    return found, problems


def sums_problems(second, found):
    """Whether SHA256SUMS of the second build holds the digest of each file it lists, and
    lists every package."""
    listed, problems = {}, []
    with open(os.path.join(second, SUMS)) as sums:
        for line in sums:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed[name] = digest
    for name, digest in listed.items():
        path = os.path.join(second, os.path.dirname(SUMS), name)
        if not os.path.isfile(path):
            problems.append(f"{SUMS} lists {name}, which is not there")
        elif digest != sha256(path):
            problems.append(f"{SUMS}: {name} {digest}, the file's {sha256(path)}")
    packages = sorted(os.path.basename(made) for _, made in found
                      if made.endswith((".deb", ".zip", ".debug", ".tar.gz")))
    unlisted = [name for name in packages if name not in listed]
    if unlisted:
        problems.append(f"{SUMS} lacks {unlisted}")
    return problems


def builder(tree):
    """The user and the umask that made the tree's release build, as its folder shows them."""
    info = os.stat(os.path.join(tree, FIRST_BUILD_TREE))
    try:
        user = pwd.getpwuid(info.st_uid).pw_name
    except KeyError:
        user = f"uid {info.st_uid}"
    return user, 0o777 & ~stat.S_IMODE(info.st_mode)


def builders_problems(first, second):
    """A second build under the first one's umask proves nothing of the umask: refused."""
    (first_user, first_umask), (second_user, second_umask) = builder(first), builder(second)
    print(f"reproducible: the first build by {first_user} under umask {first_umask:04o}, "
          f"the second by {second_user} under umask {second_umask:04o}")
    if first_umask == second_umask:
        return [f"the second build ran under the first one's umask, {first_umask:04o}"]
    return []


def surroundings(second):
    """The clock (seconds), time zone (+HHMM) and locale that the second build wrote down."""
    with open(os.path.join(second, SURROUNDINGS)) as record:
        return dict(line.rstrip("\n").split(" ", 1) for line in record)


def first_clock(first):
    """When the first build configured its release build tree."""
    return os.stat(os.path.join(first, FIRST_BUILD_TREE, "CMakeCache.txt")).st_mtime


def surroundings_problems(first, second, release):
    """A second build whose clock was on the first one's side of the release's time, or
    that ran in its time zone or locale, proves nothing of them: refused."""
    found = surroundings(second)
    first_side, second_side = first_clock(first) >= release, int(found["clock"]) >= release
    problems = []
    if first_side == second_side:
        side = "at or after" if first_side else "before"
        problems.append(f"the second build's clock was {side} the release's time "
                        f"({release}), as the first one's")
    if found["zone"] == current_zone():
        problems.append(f"the second build ran in the first one's time zone, {found['zone']}")
    if found["locale"] == current_locale():
        problems.append(f"the second build ran in the first one's locale, {found['locale']}")
    return problems


def make_second_folder(work):
    """Makes the second build's folder, `SECOND_FOLDER` in `work`. As root that is a link to
    a new folder in the system's temporary folder, which nobody reaches wherever the sources
    are (a clone in a folder of mode 0700, say)."""
    link = os.path.join(work, SECOND_FOLDER)
    if os.geteuid() != 0:
        os.makedirs(link)
        return link
    os.symlink(tempfile.mkdtemp(prefix="desctree-second-build-"), link)
    return link


def remove_second_folder(work):
    """Removes `work` with the second build's folder, wherever that is."""
    folder = os.path.realpath(os.path.join(work, SECOND_FOLDER))
    if folder != os.path.realpath(work):
        shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(work, ignore_errors=True)


def second_tree(folder):
    """Where the second build unpacked the source archive in its folder."""
    return os.path.join(folder, SECOND_HOME, DOWNLOADS, f"desctree-{version()}")


def second_build(work):
    """Builds the release in `work` from the published files; returns the tree, or None when
    a step failed (its log is shown)."""
    folder = os.path.realpath(make_second_folder(work))  # its path, which nobody can follow
    home = os.path.join(folder, SECOND_HOME)
    log = os.path.join(folder, "release.log")
    publish(REPO, os.path.join(home, DOWNLOADS))
    if build_release(home, log):
        return second_tree(folder)
    with open(log, errors="replace") as text:
        sys.stdout.write(text.read()[-20000:])
    print("reproducible: FAILED: the second build failed (its log is above)")
    return None


def comparison_problems(first, second):
    """Compares each artefact of the first build with the second's; prints their sums."""
    found, problems = pairs(first, second)
    problems += builders_problems(first, second)
    problems += surroundings_problems(first, second, release_time())
    for original, made in found:
        name = os.path.relpath(original, first)
        with open(original, "rb") as file_a, open(made, "rb") as file_b:
            difference = first_difference(file_b.read(), file_a.read())
        if difference:
            problems.append(f"{name}: the second build differs: {difference}")
        else:
            print(f"reproducible: {name} sha256 {sha256(original)}")
    if not problems:
        problems += sums_problems(second, found)
    return problems


def release_files_problems(second):
    """The changelog names each file of the second build's release. That build is made from
    the source archive, outside a git checkout, and so makes no source archive."""
    return check_docs.release_files_problems(
        pathlib.Path(REPO), pathlib.Path(second, os.path.dirname(SUMS)),
        without_source_archive=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    steps = parser.add_mutually_exclusive_group()
    steps.add_argument("--keep", action="store_true", help="keep the second build's folder")
    steps.add_argument("--build", metavar="DIR", help="only make the second build, in DIR")
    steps.add_argument("--compare", metavar="DIR",
                       help="only compare with the second build in DIR, then remove DIR")
    args = parser.parse_args()
    started = time.monotonic()
    if args.build:
        os.makedirs(args.build)
        second = second_build(args.build)
        print(f"reproducible: the second build {'is in ' + second if second else 'failed'} "
              f"({time.monotonic() - started:.0f} s)")
        return 0 if second else 1
    work = args.compare or tempfile.mkdtemp(prefix="desctree-second-build-")
    try:
        second = (second_tree(os.path.join(work, SECOND_FOLDER)) if args.compare
                  else second_build(work))
        if second is None:
            return 1
        problems = comparison_problems(REPO, second) + release_files_problems(second)
    finally:
        if args.keep:
            print(f"reproducible: the second build is kept in {work}")
        else:
            remove_second_folder(work)
    for problem in problems:
        print(f"reproducible: {problem}")
    print(f"reproducible: {'FAILED' if problems else 'passed'} "
          f"({time.monotonic() - started:.0f} s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
