#!/usr/bin/env python3
"""The steps that CPack runs so that whoever builds gets the same packages: the .zips'
members owned by uid and gid 0 (cmake/zip_member_owners.cmake), and what is packed made
0755 for folders and programs, 0644 for other files (cmake/staged_modes.cmake); and the
-dbgsym package the same whatever the clock (cmake/split_debug_information.cmake)."""

import os
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

from desctree_testing import driver

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")
CMAKE = shutil.which("cmake") or "cmake"


def run_script(name, **variables):
    subprocess.run([CMAKE, *[f"-D{key}={value}" for key, value in variables.items()], "-P",
                    os.path.join(CMAKE_DIR, name)], check=True)


def owner_field(uid, gid):
    """The Unix extra field 0x7875: version 1, then 4-byte uid and gid."""
    return struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, uid, 4, gid)


RELEASE_TIME = 1797422400
TIME_FIELD = struct.pack("<HHBI", 0x5455, 5, 1, RELEASE_TIME)


def zip_with_owners(path, uid, gid):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, body in (("LICENSE", b"MIT\n"), ("desctree.exe", b"MZ" + bytes(64))):
            info = zipfile.ZipInfo(name, (2026, 12, 16, 12, 0, 0))
            info.extra = TIME_FIELD + owner_field(uid, gid)
            archive.writestr(info, body)


class ZipMemberOwners(unittest.TestCase):
    def test_uid_and_gid_become_0_in_both_headers(self):
        with tempfile.TemporaryDirectory() as folder:
            built, expected = os.path.join(folder, "built.zip"), os.path.join(folder, "root.zip")
            zip_with_owners(built, 1001, 65534)
            zip_with_owners(expected, 0, 0)
            run_script("zip_member_owners.cmake", CPACK_PACKAGE_FILES=built)
            with open(built, "rb") as made, open(expected, "rb") as wanted:
                self.assertEqual(made.read(), wanted.read())


class StagedModes(unittest.TestCase):
    def test_modes_whatever_the_umask_made(self):
        with tempfile.TemporaryDirectory() as staging:
            for folder in ("usr", "usr/bin", "usr/share/doc/desctree"):
                os.makedirs(os.path.join(staging, folder), mode=0o700, exist_ok=True)
                os.chmod(os.path.join(staging, folder), 0o700)
            files = {"usr/bin/desctree": 0o700, "usr/share/doc/desctree/README.md": 0o600,
                     "usr/share/doc/desctree/copyright": 0o664}
            for name, mode in files.items():
                with open(os.path.join(staging, name), "wb"):
                    pass
                os.chmod(os.path.join(staging, name), mode)
            run_script("staged_modes.cmake", CPACK_TEMPORARY_DIRECTORY=staging)
            modes = {os.path.relpath(os.path.join(root, name), staging):
                     stat.S_IMODE(os.stat(os.path.join(root, name)).st_mode)
                     for root, folders, names in os.walk(staging) for name in folders + names}
            self.assertEqual(modes, {
                "usr": 0o755, "usr/bin": 0o755, "usr/share": 0o755, "usr/share/doc": 0o755,
                "usr/share/doc/desctree": 0o755, "usr/bin/desctree": 0o755,
                "usr/share/doc/desctree/README.md": 0o644,
                "usr/share/doc/desctree/copyright": 0o644})



class DebugPackage(unittest.TestCase):
    def dbgsym(self, folder, name, *wrapper):
        """The bytes of the -dbgsym package of a system program that has a build ID, made
        under `wrapper` (a command that runs CMake) at the release's time."""
        package = os.path.join(folder, name + ".deb")
        variables = {"OBJCOPY": "objcopy", "READELF": "readelf", "PROGRAM": shutil.which("true"),
                     "TREE": os.path.join(folder, name), "PACKAGE": package, "NAME": "desctree",
                     "VERSION": "1.0.0", "ARCHITECTURE": "amd64",
                     "MAINTAINER": "desctree maintainers <desctree@example.org>"}
        subprocess.run([*wrapper, CMAKE, *[f"-D{key}={value}" for key, value in variables.items()],
                        "-P", os.path.join(CMAKE_DIR, "split_debug_information.cmake")],
                       env={**os.environ, "SOURCE_DATE_EPOCH": str(RELEASE_TIME)},
                       stdout=subprocess.DEVNULL, check=True)
        with open(package, "rb") as file:
            return file.read()

    def test_same_bytes_with_a_clock_behind_or_ahead_of_the_release(self):
        with tempfile.TemporaryDirectory() as folder:
            expected = self.dbgsym(folder, "now")
            for name, clock in [("behind", RELEASE_TIME - 365 * 86400),
                                ("ahead", RELEASE_TIME + 365 * 86400)]:
                with self.subTest(name):
                    offset = f"{clock - time.time():+.0f}"
                    made = self.dbgsym(folder, name, "faketime", "-f", offset)
                    self.assertEqual(len(made), len(expected))
                    self.assertEqual(made, expected)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
