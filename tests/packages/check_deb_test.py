#!/usr/bin/env python3
"""check_deb.py passes a copy of the release's .deb and fails, naming what is wrong, on
packages that are each bad in one way: three built again from this source tree (without the
hardening flags, with them but for fortify, linked against the system's C library), copies
of the release's package with one file changed that lintian finds fault with (an error, a
warning), with a program that names a newer Linux, and compressed as older dpkg cannot
read. Faults in a file that lintian does not see are asked of check_deb.py's checks of the
unpacked package alone: a manual page that mandoc finds fault with, a copyright file that
is not machine-readable, a manual page of another version or date, one whose report breaks
across lines or whose words are hyphenated as man shows it, one that names a file the
package lacks, a README that links to one.

usage: check_deb_test.py --deb DEB [unittest arguments]
(DEB's folder is the build tree that made it, whose objects check_deb.py reads.)
"""

import argparse
import concurrent.futures
import contextlib
import dataclasses
import gzip
import hashlib
import io
import os
import pathlib
import re
import shlex
import struct
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
from typing import Sequence

from desctree_testing import driver

import check_deb  # beside this script, first on the path

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent


@dataclasses.dataclass
class Release:
    deb: pathlib.Path = pathlib.Path()  # the release's .deb, which the copies are made of
    version: str = ""  # its version and date, as its manual page's title gives them
    date: str = ""
    # the objects that its program was linked from, in the build tree that made it (its folder)
    objects: Sequence[pathlib.Path] = ()


release = Release()  # set from the command line

PAGE = "usr/share/man/man1/desctree.1.gz"
COPYRIGHT = "usr/share/doc/desctree/copyright"
CHANGELOG = "usr/share/doc/desctree/changelog.gz"
README = "usr/share/doc/desctree/README.md"
LONG_REPORT = "Cannot write desctree.txt: {} (the incomplete file could not be removed: {})"
LONG_REPORT_LINE = ('.BI "Cannot write desctree.txt: " REASON " (the incomplete file could not '
                    'be removed: " REASON )')  # in the manual page
PROGRAM = "usr/bin/desctree"
HARDENING = "hardening-check: /usr/bin/desctree: "
# The control-flow marks are looked for only where the C library's start files carry them,
# which depends on the host, not on the package.
CONTROL_FLOW_INTEGRITY = HARDENING + "Control flow integrity: "


def check(deb: pathlib.Path, build_tree: pathlib.Path):
    """check_deb.py's status and the problems it names, without its informational lines."""
    result = subprocess.run([sys.executable, str(HERE / "check_deb.py"),
                             "--build-tree", str(build_tree), str(deb)],
                            capture_output=True, text=True)
    prefix = f"{deb}: "
    problems = [line[len(prefix):] for line in result.stdout.splitlines()
                if line.startswith(prefix) and not line.startswith(prefix + "lintian, not failing")
                and not line.startswith(prefix + CONTROL_FLOW_INTEGRITY)]
    return result.returncode, problems


def built_again(work: pathlib.Path, name: str, *cache_settings: str):
    """The release preset's package, built in `work`/`name` with `cache_settings` added,
    and that build tree."""
    build = work / name
    for command in (["cmake", "--preset", "release", "-B", str(build), *cache_settings],
                    ["cmake", "--build", str(build)], ["cpack", "-G", "DEB"]):
        subprocess.run(command, cwd=build if command[0] == "cpack" else SOURCE, check=True,
                       stdout=subprocess.DEVNULL)
    return next(build.glob("desctree_*.deb")), build


def changed_copy(work: pathlib.Path, name: str, change, compression: str = "xz"):
    """The release's package again, with `change` made to its unpacked tree (control
    files in DEBIAN/), packed with `compression`; the md5sums of the files it changed are
    brought up to date. With it, the build tree of the release's program."""
    tree = work / name
    subprocess.run(["dpkg-deb", "--raw-extract", str(release.deb), str(tree)], check=True)
    sums = tree / "DEBIAN/md5sums"
    before = sums.read_text()
    change(tree)
    if sums.read_text() == before:
        lines = [line.split("  ", 1) for line in before.splitlines()]
        sums.write_text("".join(f"{hashlib.md5((tree / path).read_bytes()).hexdigest()}  {path}\n"
                                for _, path in lines))
    deb = work / f"{name}.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", f"-Z{compression}", "--build", str(tree),
                    str(deb)], check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return deb, release.deb.parent


def edit_compressed(name: str, edit):
    """A change to the text of the compressed file `name`, compressed again as the release
    compresses it."""
    def change(tree):
        path = tree / name
        text = edit(gzip.decompress(path.read_bytes()).decode())
        stat = path.stat()
        path.write_bytes(gzip.compress(text.encode(), compresslevel=9, mtime=0))
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    return change


def edit_page(edit):
    """A change to the manual page's text."""
    return edit_compressed(PAGE, edit)


def first_entry_of_version(version: str):
    """The changelog's latest entry made one of `version`."""
    def edit(text):
        old = f"desctree ({release.version})"
        if not text.startswith(old):
            raise AssertionError(f"the changelog does not start with {old!r}")
        return f"desctree ({version})" + text[len(old):]
    return edit


def replace_once(old: str, new: str):
    def edit(text):
        if text.count(old) != 1:
            raise AssertionError(f"{old!r} is not in the text once")
        return text.replace(old, new)
    return edit


def edit_copyright(tree):
    path = tree / COPYRIGHT
    text = path.read_text()
    path.write_text(text.replace("Format: https:", "Format: http:", 1))


def link_from_readme(tree):
    with open(tree / README, "a", encoding="utf-8") as readme:
        readme.write("\nMore in [Testing](docs/testing.md).\n")


def spoil_a_sum(tree):
    """The program's md5sum no longer matches it."""
    sums = tree / "DEBIAN/md5sums"
    sums.write_text("".join("0" * 32 + line[32:] if line.endswith(f"  {PROGRAM}\n") else line
                            for line in sums.read_text().splitlines(keepends=True)))


def group_writable_program(tree):
    os.chmod(tree / PROGRAM, 0o775)


def names_newer_linux(tree):
    """The program's ABI note names Linux 4.4.0 in place of 3.2.0."""
    note = struct.pack("<III4s", 4, 16, 1, b"GNU\0")
    program = tree / PROGRAM
    data = program.read_bytes()
    old, new = note + struct.pack("<IIII", 0, 3, 2, 0), note + struct.pack("<IIII", 0, 4, 4, 0)
    if data.count(old) != 1:
        raise AssertionError("the program has not one ABI note for Linux 3.2.0")
    program.write_bytes(data.replace(old, new))


# The newest version of the C library's symbols that a dynamic program asks for is the
# version of the C library that built it.
ANY_GLIBC = r"GLIBC_[0-9.]+"


# Packages that check_deb.py checks whole: each case's name, how its package is made, and
# what check_deb.py must say of it.
PACKAGE_CASES = [
    ("a copy changed in nothing",
     lambda work: changed_copy(work, "unchanged", lambda tree: None), []),
    ("linked against the system's C library",
     lambda work: built_again(work, "dynamic", "-DDESCTREE_STATIC=OFF"), [
         re.compile(re.escape("needs: /usr/bin/desctree: the loader ") + r"/\S+"),
         re.compile(re.escape("needs: /usr/bin/desctree: libc.so.6, up to ") + ANY_GLIBC),
         re.compile(r"needs: /usr/bin/desctree: ld-linux\S*\.so\.2, up to " + ANY_GLIBC)]),
    ("a program that names a newer Linux",
     lambda work: changed_copy(work, "newer-linux", names_newer_linux), [
         "needs: /usr/bin/desctree: Linux 4.4.0, newer than 3.2.0"]),
    ("compressed with zstd, which Debian's dpkg reads only from Debian 12 on",
     lambda work: changed_copy(work, "zstd", lambda tree: None, compression="zstd"), [
         "lintian: E: desctree: malformed-deb-archive second (official) member "
         "control.tar.zst not control.tar.(gz|xz)",
         "lintian: E: desctree: malformed-deb-archive third (official) member "
         "data.tar.zst not data.tar.(gz|xz|bz2|lzma)"]),
    ("built without the hardening flags",
     lambda work: built_again(work, "no-hardening", "-DDESCTREE_HARDENING=OFF"), [
         HARDENING + "Stack protected: no, not found!",
         HARDENING + "Fortify Source functions: no, only unprotected functions found!",
         HARDENING + "Immediate binding: no, not found!"]),
    ("built without fortify",
     lambda work: built_again(work, "no-fortify", "-DCMAKE_CXX_FLAGS=-U_FORTIFY_SOURCE"), [
         HARDENING + "Fortify Source functions: no, only unprotected functions found!"]),
    ("a lintian error", lambda work: changed_copy(work, "lintian-error", spoil_a_sum), [
        "lintian: E: desctree: md5sum-mismatch usr/bin/desctree [md5sums]"]),
    ("a lintian warning",
     lambda work: changed_copy(work, "lintian-warning", group_writable_program), [
         "lintian: W: desctree: non-standard-executable-perm 0775 != 0755 [usr/bin/desctree]"]),
]


def contents_cases():
    """Packages whose fault lintian does not see, so that only what check_deb.py finds in
    their files is asked for (lintian's seconds on each are spared): each case's name, the
    change to the unpacked package, and the problems check_deb.py must name."""
    return [
        ("a line that mandoc finds fault with",
         edit_page(replace_once(".SH NAME\n", ".SH NAME \n")), [
             f"mandoc: mandoc: {{tree}}/{PAGE}:8:10: STYLE: whitespace at end of input line"]),
        ("a copyright file that is not machine-readable", edit_copyright, [
            "copyright: first line ['Format: http://www.debian.org/doc/packaging-manuals/"
            "copyright-format/1.0/'], expected "
            "'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'"]),
        ("a manual page of another version", edit_page(replace_once(
            f'"desctree {release.version}"', '"desctree 0.0.1"')), [
            f"desctree.1.gz: .TH ['DESCTREE', '1', '{release.date}', 'desctree 0.0.1'], "
            f"expected ['DESCTREE', '1', '{release.date}', 'desctree {release.version}']"]),
        ("a changelog whose latest entry is of another version",
         edit_compressed(CHANGELOG, first_entry_of_version("0.0.1")), [
             f"changelog: latest entry 0.0.1, package {release.version}"]),
        ("a manual page of another date",
         edit_page(replace_once(f'"{release.date}"', '"1999-12-31"')), [
             f"desctree.1.gz: .TH ['DESCTREE', '1', '1999-12-31', 'desctree {release.version}'], "
             f"expected ['DESCTREE', '1', '{release.date}', 'desctree {release.version}']"]),
        ("a report filled into the lines around it, not a line of its own",
         edit_page(replace_once(f".nf\n{LONG_REPORT_LINE}\n.fi\n", f"{LONG_REPORT_LINE}\n")), [
             f"desctree.1.gz: {how} at {width} columns: {LONG_REPORT!r} does not stand whole "
             f"on one line".replace("{}", "{{}}") for width in (80, 60)
             for how in ("man -l", "mandoc")]),
        ("a manual page that names a file the package lacks",
         edit_page(replace_once(".I copyright\n", ".I NEWS.md\n")), [
             "the manual page names usr/share/doc/desctree/NEWS.md, which the package lacks"]),
        ("a README that links to a file the package lacks", link_from_readme, [
            "README.md: the link docs/testing.md leads nowhere in the package"]),
    ]


def release_of(deb: pathlib.Path):
    """The version and the date in the title of the package's manual page."""
    page = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True,
                          check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(page)) as tree:
        text = gzip.decompress(tree.extractfile("./" + PAGE).read()).decode()
    title = next(shlex.split(line) for line in text.splitlines() if line.startswith(".TH "))
    return title[4].removeprefix("desctree "), title[3]


def matched(outcome, problems):
    """`outcome` with each problem that an expected pattern matches whole given as that
    pattern, so that it compares equal to the expected list."""
    status, found = outcome
    patterns = [problem for problem in problems if isinstance(problem, re.Pattern)]
    return status, [next((pattern for pattern in patterns if pattern.fullmatch(line)), line)
                    for line in found]


class CheckDeb(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="desctree-check-deb-"))
        self.addCleanup(shutil.rmtree, self.work)

    def test_each_package(self):
        # Each package is made and checked beside the others: lintian takes seconds on each.
        with concurrent.futures.ThreadPoolExecutor(len(PACKAGE_CASES)) as pool:
            outcomes = list(pool.map(lambda case: check(*case[1](self.work)), PACKAGE_CASES))
        for (name, _, problems), outcome in zip(PACKAGE_CASES, outcomes):
            with self.subTest(name):
                self.assertEqual(matched(outcome, problems),
                                 (1, [*problems, "FAILED"]) if problems else (0, ["passed"]))

    def test_each_changed_file(self):
        for name, change, problems in contents_cases():
            with self.subTest(name):
                tree = self.work / name.replace(" ", "-")
                subprocess.run(["dpkg-deb", "--extract", str(release.deb), str(tree)], check=True)
                change(tree)
                with contextlib.redirect_stdout(io.StringIO()):  # hardening-check's findings
                    found = check_deb.contents_problems(tree, "desctree", release.version,
                                                        release.objects)
                self.assertEqual(found, [problem.format(tree=tree) for problem in problems])

    def test_a_hyphenated_manual_page(self):
        # Without HY 0 the end of each example turns groff's hyphenation on again.
        tree = self.work / "hyphenated"
        subprocess.run(["dpkg-deb", "--extract", str(release.deb), str(tree)], check=True)
        edit_page(replace_once(".nr HY 0\n", ""))(tree)
        with contextlib.redirect_stdout(io.StringIO()):
            found = check_deb.contents_problems(tree, "desctree", release.version,
                                                release.objects)
        self.assertTrue(found)
        for problem in found:
            self.assertRegex(problem, r"^desctree\.1\.gz: man -l at (80|60) columns: line \d+ "
                                      r"ends in a hyphenation break: '.*\u2010'$")


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--deb", required=True, type=pathlib.Path,
                        help="the release's .deb, which check_deb.py passes")


def take_options(options: argparse.Namespace) -> None:
    release.deb = options.deb.resolve()
    release.version, release.date = release_of(release.deb)
    release.objects = check_deb.objects_of(release.deb.parent)


if __name__ == "__main__":
    # The packages under test are made from the release's: no program is configured.
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=take_options, require_program=False)
