"""Memory: a line too long to hold in memory gives the fixed-form report right after "Begin",
status 1, no closing wait, and desctree.txt neither created nor changed; the address in the
report resolves to the allocation in the line reader. A line that fits only at its exact size
converts. Under the sanitizers their allocator refuses what is too big, with the same report.
A host that refuses large pages changes nothing.

The long line is 4 GiB of NUL bytes, sparse, with no LF. A 32-bit program cannot hold it in
its address space at all, so it runs with no limit; a 64-bit one runs with its address space
limited in the child."""

import os
import shutil
import subprocess
import tempfile
import unittest

from desctree_testing import run, settings, timeouts
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.descriptor_files import descriptor_file, numbered_records, tree_table
from desctree_testing.expected import NORMAL_STDOUT, out_of_memory
from desctree_testing.limits import ADDRESS_SPACE_LIMITS, limit_address_space
from desctree_testing.long_line import OneLongLine, file_address
from desctree_testing.pe import executable_format, preferred_image_base, windows_program
from desctree_testing.run import KEEP_OPEN, run_desctree
from desctree_testing.settings import addr2line, program
from desctree_testing.skips import (linux_program_only, needs_fault_program, not_under_qemu,
                                    not_under_valgrind)
from desctree_testing.workspace import link_to, sparse_file, workspace

OLDER_TABLE = b"D000005\tA01.047\tAbdomen\r\n"
# qemu-user reserves the guest's whole address space at its start, far beyond the limit.
QEMU_UNDER_THE_LIMIT = "qemu-user's own reservation of address space is under the limit too"
# valgrind's own memory is under the program's limit too; at 96 MiB it fails in the
# program's place, so at 128 MiB it is left less than 32 MiB to spare.
VALGRIND_UNDER_THE_LIMIT = ("valgrind's own memory is under the 128 MiB address-space limit "
                            "too, with less than 32 MiB to spare")


def address_sanitized() -> bool:
    with open(program(), "rb") as file:
        return b"__asan_init" in file.read()


class OutOfMemory(OneLongLine):
    @classmethod
    def setUpClass(cls):
        if address_sanitized():
            raise unittest.SkipTest("the address sanitizer needs more address space than the limit")
        super().setUpClass()

    def run_out_of_memory(self, older_table, program_copy=None) -> int:
        # Standard input stays open: a closing wait would last until the timeout.
        limit = ADDRESS_SPACE_LIMITS[executable_format()]
        result = run_desctree(link_to(self.one_long_line), stdin=KEEP_OPEN,
                              timeout=timeouts.LONG_LINE_RUN,
                              older_table=older_table, preexec=limit_address_space(limit),
                              program_copy=program_copy)
        match = self.assertRun(result, out_of_memory(), 1, older_table)
        return int(match["address"], 16)

    @not_under_valgrind(VALGRIND_UNDER_THE_LIMIT)
    @not_under_qemu(QEMU_UNDER_THE_LIMIT)
    def test_reports_and_leaves_the_older_table(self):
        self.run_out_of_memory(OLDER_TABLE)

    def test_names_the_module_when_its_path_is_longer_than_windows_holds(self):
        """The program's own path is MAX_PATH (260) characters or more, which
        GetModuleFileNameA cannot give whole: the report names it by its usual name."""
        if not windows_program():
            self.skipTest("for desctree.exe; the Linux program's name comes from readlink, "
                          "whose failure the I/O-error sweep makes")
        with tempfile.TemporaryDirectory(prefix="desctree-e2e-long-path-") as folder:
            deep = os.path.join(folder, *["a-folder-with-a-long-name-" + "x" * 40] * 5)
            os.makedirs(deep)
            copy = os.path.join(deep, os.path.basename(program()))
            shutil.copy(program(), copy)
            self.assertGreaterEqual(len("Z:" + copy), 260)
            self.run_out_of_memory(None, program_copy=copy)

    @not_under_valgrind(VALGRIND_UNDER_THE_LIMIT)
    @not_under_qemu(QEMU_UNDER_THE_LIMIT)
    def test_creates_no_table_and_names_the_allocation_site(self):
        address = file_address(self.run_out_of_memory(None))
        if executable_format() == "PE32":
            self.assertGreater(address, preferred_image_base())
        where = subprocess.run([addr2line(), "-e", program(), hex(address)],
                               capture_output=True, check=True).stdout.decode()
        self.assertIn("platform/line_reader.cpp:", where)


class LineThatFitsOnlyAtItsExactSize(DesctreeTestCase):
    """A line for which doubling the gathered room asks for more than the address space has
    left, while the room the line needs fits: the program takes that room and goes on."""

    LINE_SIZE = 100 << 20  # NUL bytes without LF: the room doubles from 64 MiB to 128 MiB

    @linux_program_only("the line's size fits the Linux program's address-space limit")
    @not_under_valgrind("the address-space limit holds for valgrind too, whose own records of "
                        "the 100 MiB it gathers leave it no room for the exact size")
    @not_under_qemu(QEMU_UNDER_THE_LIMIT)
    def test_converts_normally(self):
        if address_sanitized():
            self.skipTest("the address sanitizer needs more address space than the limit")
        result = run_desctree(sparse_file(self.LINE_SIZE), older_table=OLDER_TABLE,
                              preexec=limit_address_space(ADDRESS_SPACE_LIMITS["ELF"]))
        self.assertRun(result, NORMAL_STDOUT, 0, b"")


RECORDS = numbered_records(40, 3)
INPUT = descriptor_file(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n"


class OutOfMemoryUnderTheSanitizers(DesctreeTestCase):
    """The address-space limit above leaves the sanitizers no room to start; here their
    allocator refuses what is too big, and the program must report it the same."""

    def setUp(self):
        if not settings.sanitized():
            raise unittest.SkipTest("for a build with the sanitizers; OutOfMemory covers this one")

    def test_a_huge_line_after_good_records(self):
        def records_then_a_huge_line(path: str) -> None:
            with open(path, "wb") as file:
                file.write(INPUT)
                file.truncate(len(INPUT) + (1 << 30))  # NUL bytes that take no disk space

        with workspace(records_then_a_huge_line, OLDER) as paths:
            result = run.run_in(paths, env={
                "ASAN_OPTIONS": "allocator_may_return_null=1:max_allocation_size_mb=256"})
        self.assertStdout(result, out_of_memory())
        self.assertEqual(result.status, 1, result.describe())
        self.assertTable(result, OLDER)  # standard error has the allocator's own warnings


def failed_calls(log_path: str) -> bytes:
    """What the fault injection recorded in DESCTREE_FAULT_LOG: b"" when nothing failed."""
    try:
        with open(log_path, "rb") as log:
            return log.read()
    except FileNotFoundError:
        return b""


class LargePagesRefused(DesctreeTestCase):
    """A host that refuses large pages: in the test build every madvise fails, and the run
    must go on exactly as a normal one."""

    @needs_fault_program
    def test_a_failing_madvise_changes_nothing(self):
        full_tables = numbered_records(25000, 2)
        cases = [  # name, descriptor file, desctree.txt after
            ("an empty descriptor file", b"", b""),
            ("40 descriptors", INPUT, tree_table(RECORDS)),
            ("25,000 headings and 50,000 tree numbers",
             descriptor_file(full_tables, full_fields=False), tree_table(full_tables)),
        ]
        for error in ("EINVAL", "EIO"):
            for name, descriptor, table in cases:
                with self.subTest(f"{name}, madvise failing with {error}"), \
                        tempfile.TemporaryDirectory(prefix="desctree-madvise-") as log_folder:
                    log_path = os.path.join(log_folder, "log")
                    with workspace(descriptor, OLDER) as paths:
                        result = run.run_in(paths, program=settings.fault_program(),
                                            env={"DESCTREE_FAULT_MADVISE": error,
                                                 "DESCTREE_FAULT_LOG": log_path})
                    self.assertRun(result, NORMAL_STDOUT, 0, table)
                    self.assertEqual(failed_calls(log_path), b"madvise " + error.encode() + b"\n",
                                     "the run's one madvise was to fail")
