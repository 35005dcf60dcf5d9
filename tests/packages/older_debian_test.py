#!/usr/bin/env python3
"""The .deb on an older Debian than the one that built it: in a minimal Debian 11 root
(glibc 2.31, made by debian_root.py), `dpkg -i` installs it, and the installed program,
run there, writes the sample's table byte for byte, and reports the missing descriptor
file. The runs are the e2e suite's (desctree_testing.run), chrooted into the root: their
current directory stays the fresh one outside it.

usage: older_debian_test.py --deb DEB [unittest arguments]   (as root, for chroot)
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

import debian_root  # beside this script, first on the path
from desctree_testing import driver, run, settings
from desctree_testing.expected import ABSENT, NORMAL_STDOUT, cannot_open, reason

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DEB = pathlib.Path()  # the release's .deb (--deb)
SUITE, C_LIBRARY = "bullseye", "2.31"  # Debian 11 and the version of its libc6
PROGRAM = "/usr/bin/desctree"
DRIVE_C = "mnt/c"  # in the root: the release's drive C:


class OlderDebian(unittest.TestCase):
    root = pathlib.Path()
    installed: subprocess.CompletedProcess

    @classmethod
    def setUpClass(cls):
        archive = debian_root.archive_of(SUITE)
        if not archive.is_file():
            raise AssertionError(f"no {archive}: tests/packages/debian_root.py {SUITE} makes it")
        cls.root = pathlib.Path(tempfile.mkdtemp(prefix="desctree-debian-11-"))
        try:
            # GNU tar, as root: owners, modes, device files and links as the root holds them
            # (the Python of Debian 12, 3.11.2, has no extraction filters to ask that of)
            subprocess.run(["tar", "--extract", "--numeric-owner", "--same-permissions",
                            "--file", str(archive), "--directory", str(cls.root)], check=True)
            shutil.copyfile(DEB, cls.root / "tmp" / DEB.name)
            cls.installed = subprocess.run(["chroot", str(cls.root), "dpkg", "-i",
                                            f"/tmp/{DEB.name}"], capture_output=True, text=True)
        except BaseException:
            shutil.rmtree(cls.root)
            raise
        # The installed program as the host sees it; the runs start it by its path in the root.
        cls.enterClassContext(settings.replaced(program=str(cls.root / PROGRAM.lstrip("/")),
                                                drive_c=str(cls.root / DRIVE_C)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def run_there(self, descriptor_file):
        return run.run_desctree(descriptor_file, program_copy=PROGRAM,
                                preexec=lambda: os.chroot(self.root))

    def test_the_root_has_debian_11s_c_library(self):
        version = subprocess.run(["dpkg-query", "--admindir", str(self.root / "var/lib/dpkg"),
                                  "-W", "-f=${Version}", "libc6"],
                                 capture_output=True, text=True, check=True).stdout
        self.assertTrue(version.startswith(C_LIBRARY + "-"), version)

    def test_dpkg_installs_the_package(self):
        self.assertEqual(self.installed.returncode, 0, self.installed.stdout +
                         self.installed.stderr)
        self.assertEqual(self.installed.stderr, "")
        status = subprocess.run(["chroot", str(self.root), "dpkg-query", "-W",
                                 "-f=${Status} ${Version}", "desctree"],
                                capture_output=True, text=True, check=True).stdout
        self.assertEqual(status, "install ok installed 1.0.0")

    def test_the_sample_gives_its_table(self):
        result = self.run_there((SOURCE / "samples/d2004.bin").read_bytes())
        self.assertEqual((result.stdout, result.status), (NORMAL_STDOUT, 0), result.describe())
        self.assertEqual(result.table, (SOURCE / "samples/desctree.txt").read_bytes())

    def test_a_missing_descriptor_file_is_reported(self):
        result = self.run_there(None)
        self.assertEqual((result.stdout, result.status, result.table),
                         (cannot_open(reason("missing")), 1, ABSENT), result.describe())


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--deb", required=True, type=pathlib.Path,
                        help="the release's .deb, installed in the root")


def take_options(options: argparse.Namespace) -> None:
    global DEB
    if os.geteuid() != 0:
        sys.exit("older_debian_test: needs root, for chroot")
    DEB = options.deb.resolve()


if __name__ == "__main__":
    # The program under test is the one the .deb installs in the root (setUpClass).
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=take_options, require_program=False)
