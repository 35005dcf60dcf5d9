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

from desctree_testing import run, settings, timeouts
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.descriptor_files import (OLDER_LINE, OLDER_TABLE, descriptor_file,
                                              numbered_records, tree_table)
from desctree_testing.expected import NORMAL_STDOUT, out_of_memory
from desctree_testing.limits import ADDRESS_SPACE_LIMITS, limit_address_space
from desctree_testing.long_line import OneLongLine, file_address
from desctree_testing.faults import Fault, FaultLog, run_with_faults
from desctree_testing.features import Feature
from desctree_testing.pe import executable_format, preferred_image_base
from desctree_testing.run import KEEP_OPEN, run_desctree
from desctree_testing.skips import needs, needs_fault_program, not_with, skip_with, skip_without
from desctree_testing.workspace import link_to, sparse_file, workspace

# qemu-user reserves the guest's whole address space at its start, far beyond the limit.
QEMU_UNDER_THE_LIMIT = "qemu-user's own reservation of address space is under the limit too"
# valgrind's own memory is under the program's limit too; at 96 MiB it fails in the
# program's place, so at 128 MiB it is left less than 32 MiB to spare.
SANITIZERS_OVER_THE_LIMIT = "they need more address space than the limit"
VALGRIND_UNDER_THE_LIMIT = ("valgrind's own memory is under the 128 MiB address-space limit "
                            "too, with less than 32 MiB to spare")


class OutOfMemory(OneLongLine):
    @classmethod
    def setUpClass(cls):
        skip_with(Feature.SANITIZERS, SANITIZERS_OVER_THE_LIMIT)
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

    @not_with(Feature.VALGRIND, VALGRIND_UNDER_THE_LIMIT)
    @not_with(Feature.QEMU, QEMU_UNDER_THE_LIMIT)
    def test_reports_and_leaves_the_older_table(self):
        self.run_out_of_memory(OLDER_TABLE)

    def test_names_the_module_when_its_path_is_longer_than_windows_holds(self):
        """The program's own path is MAX_PATH (260) characters or more, which
        GetModuleFileNameA cannot give whole: the report names it by its usual name."""
        skip_without(Feature.WINDOWS_PROGRAM, "the Linux program's name comes from readlink, "
                     "whose failure the I/O-error sweep makes")
        with tempfile.TemporaryDirectory(prefix="desctree-e2e-long-path-") as folder:
            deep = os.path.join(folder, *["a-folder-with-a-long-name-" + "x" * 40] * 5)
            os.makedirs(deep)
            # Another name than desctree.exe, so that the report's can only be the one the
            # program gives when it cannot read its own.
            copy = os.path.join(deep, "renamed.exe")
            shutil.copy(settings.current.program, copy)
            self.assertGreaterEqual(len("Z:" + copy), 260)
            self.run_out_of_memory(None, program_copy=copy)

    @not_with(Feature.VALGRIND, VALGRIND_UNDER_THE_LIMIT)
    @not_with(Feature.QEMU, QEMU_UNDER_THE_LIMIT)
    def test_creates_no_table_and_names_the_allocation_site(self):
        address = file_address(self.run_out_of_memory(None))
        if executable_format() == "PE32":
            self.assertGreater(address, preferred_image_base())
        where = subprocess.run(
            [settings.current.addr2line, "-e", settings.current.program, hex(address)],
            capture_output=True, check=True).stdout.decode()
        self.assertIn("platform/line_reader.cpp:", where)


class LineThatFitsOnlyAtItsExactSize(DesctreeTestCase):
    """A line for which doubling the gathered room asks for more than the address space has
    left, while the room the line needs fits: the program takes that room and goes on."""

    LINE_SIZE = 100 << 20  # NUL bytes without LF: the room doubles from 64 MiB to 128 MiB

    @needs(Feature.LINUX_PROGRAM, "the line's size fits the Linux program's address-space limit")
    @not_with(Feature.VALGRIND, "the address-space limit holds for valgrind too, whose own "
                                "records of the 100 MiB it gathers leave it no room for the "
                                "exact size")
    @not_with(Feature.QEMU, QEMU_UNDER_THE_LIMIT)
    def test_converts_normally(self):
        skip_with(Feature.SANITIZERS, SANITIZERS_OVER_THE_LIMIT)
        result = run_desctree(sparse_file(self.LINE_SIZE), older_table=OLDER_TABLE,
                              preexec=limit_address_space(ADDRESS_SPACE_LIMITS["ELF"]))
        self.assertRun(result, NORMAL_STDOUT, 0, b"")


RECORDS = numbered_records(40, 3)
INPUT = descriptor_file(RECORDS)
OLDER = OLDER_LINE


class OutOfMemoryUnderTheSanitizers(DesctreeTestCase):
    """The address-space limit above leaves the sanitizers no room to start; here their
    allocator refuses what is too big, and the program must report it the same."""

    def setUp(self):
        skip_without(Feature.SANITIZERS, "OutOfMemory covers the other builds")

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
        log = FaultLog(self)
        for error in ("EINVAL", "EIO"):
            for name, descriptor, table in cases:
                with self.subTest(f"{name}, madvise failing with {error}"):
                    with workspace(descriptor, OLDER) as paths:
                        result, faults = run_with_faults(paths, log, madvise=error)
                    self.assertRun(result, NORMAL_STDOUT, 0, table)
                    self.assertEqual(faults, [Fault("madvise", error)],
                                     "the run's one madvise was to fail")
