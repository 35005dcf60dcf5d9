#!/usr/bin/env python3
"""The address in a real out-of-memory report of the released program maps to its source
line with the published files alone: the stripped program and its debug file.

usage: debug_files_test.py --cpack CPACK --cpack-config FILE --debug-file FILE --drive-c DIR
                           --launcher CMD --objcopy PATH --addr2line PATH [--source-tree DIR]
                           WindowsProgram
       debug_files_test.py --deb PACKAGE --dbgsym PACKAGE --drive-c-of-program DIR
                           [--source-tree DIR] DebianPackages
(unittest's arguments, such as -v or -k, may follow.)

A Windows program is taken from the .zip that CPack makes of the build tree (--cpack-config)
and put into an empty folder beside its debug file, which addr2line finds through the
program's .gnu_debuglink. A Debian package
and its -dbgsym are unpacked into an empty folder, where the debug file is the one at the
path that the program's build ID names. The program runs once, on a sparse line of 4 GiB
(the 32-bit exe runs out of address space, the others under an address-space limit), and
the cases map the address it reports: found, and refused where the files do not match.
The Linux program reads the drive C: it was built for (--drive-c-of-program, /mnt/c for the
release), which the run sees, in a mount namespace of its own, as a folder of the test's.
"""

import argparse
import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from desctree_testing import assertions
from desctree_testing import driver
from desctree_testing import settings
from desctree_testing import timeouts
from desctree_testing.expected import out_of_memory
from desctree_testing.limits import ADDRESS_SPACE_LIMITS, limit_address_space
from desctree_testing.long_line import LONG_LINE_SIZE, file_address
from desctree_testing.pe import executable_format
from desctree_testing.run import KEEP_OPEN, run_desctree
from desctree_testing.workspace import sparse_file

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FAILURE_SITE_SOURCE = "platform/line_reader.cpp"
FAILURE_SITE = "failed_allocation_site_ = CallSite();"
UNMAPPED = "??:0\n"

options = argparse.Namespace()


def failure_site_line() -> str:
    """addr2line's answer for the failed allocation: the line that records its site, in the
    source tree as the build names it (--source-tree)."""
    with open(os.path.join(REPO, FAILURE_SITE_SOURCE)) as source:
        numbers = [number for number, line in enumerate(source, 1) if FAILURE_SITE in line]
    assert len(numbers) == 1, f"{FAILURE_SITE_SOURCE}: {len(numbers)} lines hold {FAILURE_SITE}"
    return f"{options.source_tree}/{FAILURE_SITE_SOURCE}:{numbers[0]}\n"


def addr2line(file: str, address: int) -> str:
    return subprocess.run([options.addr2line, "-e", file, hex(address)], capture_output=True,
                          check=True, text=True).stdout


def build_id(program: str) -> str:
    # readelf's words are translated in other locales.
    notes = subprocess.run(["readelf", "--notes", program], capture_output=True, check=True,
                           text=True, env={**os.environ, "LC_ALL": "C"}).stdout
    return re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)


def debug_file_of(root: str, program: str) -> str:
    """Where Debian's tools look for the debug information of `program`, installed under
    `root`: /usr/lib/debug/.build-id/XX/REST.debug of its build ID."""
    identity = build_id(program)
    return os.path.join(root, "usr/lib/debug/.build-id", identity[:2], identity[2:] + ".debug")


def namespace_launcher(drive_c: str) -> list:
    """Runs the program in a mount namespace in which the drive C: it was built for is the
    test's `drive_c`, on an empty file system over that directory's parent."""
    if os.path.dirname(options.drive_c_of_program) == "/":
        raise ValueError(f"--drive-c-of-program {options.drive_c_of_program}: the test "
                         "would lay an empty file system over /")
    script = ('mount -t tmpfs tmpfs "$(dirname "$1")" && mkdir "$1" && mount --bind "$2" "$1"'
              ' && shift 2 && exec "$@"')
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
            options.drive_c_of_program, drive_c]


def mount_namespaces_refused() -> str:
    """Why this system gives no user and mount namespace, or ''."""
    if shutil.which("unshare") is None:
        return "no unshare here"
    trial = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                           capture_output=True, text=True)
    return trial.stderr.strip() if trial.returncode != 0 else ""


def unzipped_program(folder: str) -> str:
    """desctree.exe from the .zip that CPack makes, in `folder`; its path."""
    packed = os.path.join(folder, "cpack")
    subprocess.run([options.cpack, "--config", options.cpack_config, "-B", packed], check=True,
                   stdout=subprocess.DEVNULL)
    made = [name for name in os.listdir(packed) if name.endswith(".zip")]
    assert len(made) == 1, f"CPack made {made}"
    with zipfile.ZipFile(os.path.join(packed, made[0])) as archive:
        program = archive.extract("desctree.exe", folder)
    shutil.rmtree(packed)
    return program


class PublishedFiles(assertions.DesctreeTestCase):
    """The published files laid out in an empty folder, and the address of one real
    out-of-memory report of the program among them."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="desctree-debug-files-")
        cls.addClassCleanup(shutil.rmtree, cls.folder)
        drive_c = os.path.join(cls.folder, "drive_c")
        if options.cpack_config:
            cls.program = unzipped_program(cls.folder)
            cls.debug_file = os.path.join(cls.folder, os.path.basename(options.debug_file))
            shutil.copy(options.debug_file, cls.debug_file)
            drive_c, launcher = options.drive_c, shlex.split(options.launcher)
        else:
            if refused := mount_namespaces_refused():
                raise unittest.SkipTest("no mount namespace in which the program's drive C: "
                                        f"is the test's: {refused}")
            for package in (options.deb, options.dbgsym):
                subprocess.run(["dpkg-deb", "--extract", package, cls.folder], check=True)
            cls.program = os.path.join(cls.folder, "usr/bin/desctree")
            cls.debug_file = debug_file_of(cls.folder, cls.program)
            launcher = namespace_launcher(drive_c)
        # The program under test is the published one, made here: the settings name it.
        settings.install(dataclasses.replace(
            settings.current, program=os.path.abspath(cls.program),
            drive_c=os.path.abspath(drive_c), launcher=tuple(launcher)))
        cls.address = cls.reported_address()

    @classmethod
    def reported_address(cls) -> int:
        limit = ADDRESS_SPACE_LIMITS[executable_format()]
        result = run_desctree(sparse_file(LONG_LINE_SIZE), stdin=KEEP_OPEN,
                              timeout=timeouts.LONG_LINE_RUN,
                              preexec=limit_address_space(limit))
        match = out_of_memory().fullmatch(result.stdout)
        if match is None or result.status != 1:
            raise AssertionError("no out-of-memory report" + result.describe())
        return file_address(int(match["address"], 16))

    def damaged_copy(self, path: str, damage) -> str:
        """A copy of `path`, beside the published files, made bad by `damage(copy)`."""
        copy = os.path.join(self.folder, "damaged", os.path.basename(path))
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        shutil.copy(path, copy)
        damage(copy)
        self.addCleanup(shutil.rmtree, os.path.dirname(copy))
        return copy


class WindowsProgram(PublishedFiles):
    """desctree.exe names its debug file, beside it, in its .gnu_debuglink."""

    @classmethod
    def setUpClass(cls):
        if not options.cpack_config:
            raise unittest.SkipTest("for a Windows program (--cpack-config)")
        super().setUpClass()

    def test_maps_to_the_failure_site_through_the_debuglink(self):
        self.assertEqual(addr2line(self.program, self.address), failure_site_line())

    def test_refuses_the_program_without_its_debuglink(self):
        def unlink(copy):
            subprocess.run([options.objcopy, "--remove-section=.gnu_debuglink", copy],
                           check=True)
            shutil.copy(self.debug_file, os.path.dirname(copy))
        self.assertEqual(addr2line(self.damaged_copy(self.program, unlink), self.address),
                         UNMAPPED)

    def test_refuses_a_debug_file_that_is_not_the_one_it_names(self):
        """Another build's file, by the name the link gives: its checksum is not the link's."""
        def beside_another_debug_file(copy):
            with open(os.path.join(os.path.dirname(copy), os.path.basename(self.debug_file)),
                      "wb") as other, open(self.debug_file, "rb") as debug_file:
                other.write(debug_file.read() + b"\0")
        self.assertEqual(addr2line(self.damaged_copy(self.program, beside_another_debug_file),
                                   self.address), UNMAPPED)


class DebianPackages(PublishedFiles):
    """desctree-dbgsym holds the debug file at the path that the program's build ID names."""

    @classmethod
    def setUpClass(cls):
        if not options.deb:
            raise unittest.SkipTest("for the Debian packages (--deb)")
        super().setUpClass()

    def test_maps_to_the_failure_site_with_the_file_its_build_id_names(self):
        self.assertTrue(os.path.isfile(self.debug_file),
                        f"the -dbgsym holds no {os.path.relpath(self.debug_file, self.folder)}")
        self.assertEqual(addr2line(self.debug_file, self.address), failure_site_line())

    def test_lintian_accepts_the_dbgsym(self):
        if shutil.which("lintian") is None:
            self.skipTest("no lintian here")
        result = subprocess.run(["lintian", "--fail-on", "error,warning", options.dbgsym],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, [tag for tag in result.stdout.splitlines()
                                              if tag.startswith(("E:", "W:"))]), (0, []),
                         result.stdout + result.stderr)

    def test_the_packaged_program_alone_maps_nothing(self):
        self.assertEqual(addr2line(self.program, self.address), UNMAPPED)

    def test_refuses_a_program_of_another_build(self):
        """A program whose build ID is another finds no debug file in the -dbgsym."""
        def other_build_id(copy):
            with open(copy, "r+b") as program:
                image = program.read()
                at = image.index(bytes.fromhex(build_id(copy)))
                program.seek(at)
                program.write(bytes(b ^ 0xFF for b in image[at:at + 4]))
        self.assertFalse(os.path.exists(debug_file_of(self.folder,
                                                      self.damaged_copy(self.program,
                                                                        other_build_id))))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """This module's own options; --drive-c, --launcher and --addr2line are the driver's."""
    parser.add_argument("--cpack", default="cpack", help="CPack, which makes the .zip")
    parser.add_argument("--cpack-config", help="the Windows build's CPackConfig.cmake")
    parser.add_argument("--debug-file", help="the debug file published beside its .zip")
    parser.add_argument("--objcopy", default="objcopy", help="the target's objcopy")
    parser.add_argument("--deb", help="the Debian package")
    parser.add_argument("--dbgsym", help="its -dbgsym package")
    parser.add_argument("--drive-c-of-program", default="/mnt/c",
                        help="the drive C: that the Linux program was built for")
    parser.add_argument("--source-tree", default="/usr/src/desctree",
                        help="the source tree's name in the debug information")


def take_options(parsed: argparse.Namespace) -> None:
    if not (parsed.cpack_config and parsed.debug_file and parsed.drive_c) and not (
            parsed.deb and parsed.dbgsym):
        sys.exit("debug_files_test.py: give --cpack-config, --debug-file and --drive-c, "
                 "or --deb and --dbgsym")
    vars(options).update(vars(parsed))


if __name__ == "__main__":
    # The program under test comes from the published files: setUpClass configures it.
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=take_options, require_program=False)
