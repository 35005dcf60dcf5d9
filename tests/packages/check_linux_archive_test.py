#!/usr/bin/env python3
"""check_linux_archive.py passes the release's archive and fails, naming what is wrong, on
copies of it that are each bad in one way: a member missing, a member of another mode and
owner, a program that is not the .deb's.

usage: check_linux_archive_test.py --archive ARCHIVE --deb DEB [unittest arguments]
"""

import argparse
import gzip
import io
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import unittest

from desctree_testing import driver

HERE = pathlib.Path(__file__).resolve().parent
GOOD_ARCHIVE = GOOD_DEB = pathlib.Path()


def copy_with(path: pathlib.Path, change) -> pathlib.Path:
    """A copy of the good archive at `path`, whose members (TarInfo, bytes) `change` edits."""
    with tarfile.open(GOOD_ARCHIVE) as tar:
        members = [(member, tar.extractfile(member).read() if member.isfile() else None)
                   for member in tar.getmembers()]
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for member, content in change(members):
            tar.addfile(member, io.BytesIO(content) if content is not None else None)
    path.write_bytes(gzip.compress(data.getvalue(), mtime=0))
    return path


def without(name):
    return lambda members: [(m, c) for m, c in members if not m.name.endswith("/" + name)]


def group_writable_by_1000(name):
    def change(members):
        for member, _ in members:
            if member.name.endswith("/" + name):
                member.mode, member.uid = 0o664, 1000
        return members
    return change


def program_changed(members):
    return [(m, c[:-1] + bytes([c[-1] ^ 1]) if m.name.endswith("/desctree") else c)
            for m, c in members]


def cases(folder):
    """Each case: its name, the change to the archive's members, and what
    check_linux_archive.py says of it ({mtime}: the members' time)."""
    return [
        ("a copy changed in nothing", lambda members: members, []),
        ("without the licence", without("LICENSE"), [
            f"members ['{folder}', '{folder}/README.md', '{folder}/desctree', "
            f"'{folder}/desctree.1'], expected ['{folder}', '{folder}/LICENSE', "
            f"'{folder}/README.md', '{folder}/desctree', '{folder}/desctree.1']"]),
        ("a README of another mode and owner", group_writable_by_1000("README.md"), [
            f"{folder}/README.md: mode, owner and time ('0o664', 1000, 0, '', '', {{mtime}}), "
            f"expected ('0o644', 0, 0, '', '', {{mtime}})"]),
        ("a program that is not the .deb's", program_changed, [
            "desctree: not the .deb's usr/bin/desctree"]),
    ]


class CheckLinuxArchive(unittest.TestCase):
    def test_each_copy(self):
        with tarfile.open(GOOD_ARCHIVE) as tar:
            mtime = tar.getmembers()[0].mtime
        with tempfile.TemporaryDirectory() as work:
            for name, change, problems in cases(GOOD_ARCHIVE.name.removesuffix(".tar.gz")):
                with self.subTest(name):
                    archive = copy_with(pathlib.Path(work, GOOD_ARCHIVE.name), change)
                    result = subprocess.run([sys.executable, str(HERE / "check_linux_archive.py"),
                                             str(archive), str(GOOD_DEB)],
                                            capture_output=True, text=True)
                    prefix = f"{archive}: "
                    said = [line.removeprefix(prefix) for line in result.stdout.splitlines()
                            if line.startswith(prefix)]
                    expected = [problem.format(mtime=mtime) for problem in problems]
                    self.assertEqual((result.returncode, said),
                                     (1, [*expected, "FAILED"]) if problems else (0, ["passed"]))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--archive", required=True, type=pathlib.Path,
                        help="the release's archive for other Linux systems")
    parser.add_argument("--deb", required=True, type=pathlib.Path,
                        help="the .deb whose files the archive must hold")


def take_options(options: argparse.Namespace) -> None:
    global GOOD_ARCHIVE, GOOD_DEB
    GOOD_ARCHIVE, GOOD_DEB = options.archive.resolve(), options.deb.resolve()


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=take_options, require_program=False)
