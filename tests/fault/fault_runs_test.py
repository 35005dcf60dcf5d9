"""Fault runs of the built program: a descriptor file whose reads fail, at once or part-way,
a directory in desctree.txt's place, large pages refused, and memory running out under the
sanitizers. Each checks standard output, the exit status and desctree.txt byte for byte."""

import array
import fcntl
import os
import subprocess
import tempfile
import termios
import time
import tty
import unittest

from desctree_testing import run, settings, timeouts
from desctree_testing.descriptor_files import descriptor_file, numbered_records, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import NORMAL_STDOUT, cannot_create, cannot_read, out_of_memory, reason
from desctree_testing.run import run_desctree
from desctree_testing.workspace import workspace

RECORDS = numbered_records(40, 3)
INPUT = descriptor_file(RECORDS)
TABLE = tree_table(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n"


def symlink_to(target: str):
    return lambda path: os.symlink(target, path)


# Made once: 25,000 descriptors with two tree numbers each fill both tables.
FULL_TABLES = numbered_records(25000, 2)


class DescriptorFileFaults(DesctreeTestCase):
    def test_a_read_that_fails_at_once(self):
        """Reading the program's own memory from address 0 fails with EIO."""
        result = run_desctree(symlink_to("/proc/self/mem"), older_table=OLDER)
        self.assertRun(result, cannot_read(reason("io error")), 1, OLDER)

    def test_a_read_that_fails_part_way(self):
        """The descriptor file is a terminal: the program reads the records waiting there,
        then its next read fails with EIO once the other end is closed."""
        part = descriptor_file(RECORDS[:3])
        with workspace(None, OLDER) as paths:
            master, terminal = os.openpty()
            try:
                tty.setraw(terminal)
                os.symlink(os.ttyname(terminal), paths.input)
                os.write(master, part)
                process = run.start(paths)
                self.wait_until_all_read(terminal, process)
                os.close(master)
                master = -1
                result = run.finish(process, paths)
            finally:
                os.close(terminal)
                if master >= 0:
                    os.close(master)
        self.assertRun(result, cannot_read(reason("io error")), 1, OLDER)

    def wait_until_all_read(self, terminal: int, process: subprocess.Popen) -> None:
        """Waits until nothing is left to read on `terminal` and the program sleeps in its
        next read."""
        deadline = time.monotonic() + timeouts.RUN
        while time.monotonic() < deadline:
            waiting = array.array("i", [0])
            fcntl.ioctl(terminal, termios.FIONREAD, waiting)
            if waiting[0] == 0 and process_state(process.pid) == "S":
                return
            self.assertIsNone(process.poll(), "the program ended before the read failed")
            time.sleep(0.005)
        process.kill()
        self.fail("the program never took the records from the terminal")


def process_state(pid: int) -> str:
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


class TableFaults(DesctreeTestCase):
    def test_a_directory_in_its_place_stays_as_it_was(self):
        with workspace(INPUT) as paths:
            os.mkdir(paths.table)
            with run.running(paths) as process:
                stdout, _, status = run.collect(process)
            self.assertEqual(stdout, cannot_create(reason("is a directory")))
            self.assertEqual(status, 1)
            self.assertTrue(os.path.isdir(paths.table))
            self.assertEqual(os.listdir(paths.table), [])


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

    def setUp(self):
        if not settings.fault_program():
            raise unittest.SkipTest("no test build with fault injection (--fault-program)")

    def test_a_failing_madvise_changes_nothing(self):
        cases = [  # name, descriptor file, desctree.txt after
            ("an empty descriptor file", b"", b""),
            ("40 descriptors", INPUT, TABLE),
            ("25,000 headings and 50,000 tree numbers",
             descriptor_file(FULL_TABLES, full_fields=False), tree_table(FULL_TABLES)),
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


class OutOfMemoryUnderTheSanitizers(DesctreeTestCase):
    """tests/e2e lowers the address-space limit, which the sanitizers cannot start under;
    here their allocator refuses what is too big, and the program must report it the same."""

    def setUp(self):
        if not settings.sanitized():
            raise unittest.SkipTest("for a build with the sanitizers; tests/e2e covers this one")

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
