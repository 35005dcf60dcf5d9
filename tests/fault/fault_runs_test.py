"""Fault runs of the built program: a full disk, a descriptor file that fails part-way or
cannot be opened, a desctree.txt that cannot be created, the table capacity, and memory
running out. Each checks standard output, the exit status and desctree.txt byte for byte."""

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
from desctree_testing.descriptor_files import Record, descriptor_file, numbered_records, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, NORMAL_STDOUT, cannot_create, cannot_open,
                                       cannot_read, cannot_write, out_of_memory, reason,
                                       too_many)
from desctree_testing.limits import limit_file_size
from desctree_testing.run import run_desctree
from desctree_testing.workspace import as_directory, ofd_lock, workspace

RECORDS = numbered_records(40, 3)
INPUT = descriptor_file(RECORDS)
TABLE = tree_table(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n"


def held_by_another(lock_type: int, of_input: bool):
    """while_running: another process holds the descriptor file or desctree.txt open
    under a lock of `lock_type`."""
    return lambda paths: ofd_lock(paths.input if of_input else paths.table, lock_type)


def symlink_to(target: str):
    return lambda path: os.symlink(target, path)


# Made once: 25,000 descriptors with two tree numbers each fill both tables.
FULL_TABLES = numbered_records(25000, 2)
ONE_MORE_HEADING = FULL_TABLES + [Record(b"One more", b"D025001", [])]
ONE_MORE_TREE_NUMBER = FULL_TABLES[:-1] + [Record(b"Last", b"D025000", [b"Z01", b"Z02", b"Z03"])]


class FaultRuns(DesctreeTestCase):
    """Each fault once, with an older desctree.txt in place. tests/e2e runs the common ones
    in more variants; this table also runs under memcheck."""

    def test_each_fault(self):
        cases = [  # name, descriptor file, run options, stdout, status, desctree.txt after
            ("a full disk", INPUT, dict(preexec=limit_file_size(1000)),
             cannot_write(reason("too large")), 1, ABSENT),
            ("a disk that just holds the table", INPUT,
             dict(preexec=limit_file_size(len(TABLE))), NORMAL_STDOUT, 0, TABLE),
            ("no descriptor file", None, {}, cannot_open(reason("missing")), 1, OLDER),
            ("a directory in place of the descriptor file", as_directory, {},
             cannot_read(reason("is a directory")), 1, OLDER),
            ("a descriptor file that another process writes", INPUT,
             dict(while_running=held_by_another(fcntl.F_WRLCK, of_input=True)),
             cannot_open(reason("in use")), 1, OLDER),
            ("a descriptor file that another process reads", INPUT,
             dict(while_running=held_by_another(fcntl.F_RDLCK, of_input=True)),
             NORMAL_STDOUT, 0, TABLE),
            # Reading the program's own memory from address 0 fails with EIO.
            ("a descriptor file whose reads fail", symlink_to("/proc/self/mem"), {},
             cannot_read(reason("io error")), 1, OLDER),
            ("a read-only desctree.txt", INPUT, dict(older_table_mode=0o444),
             cannot_create(reason("denied")), 1, OLDER),
            ("a desctree.txt that another process writes", INPUT,
             dict(while_running=held_by_another(fcntl.F_WRLCK, of_input=False)),
             cannot_create(reason("in use")), 1, OLDER),
            ("25,000 headings and 50,000 tree numbers",
             descriptor_file(FULL_TABLES, full_fields=False), {}, NORMAL_STDOUT, 0,
             tree_table(FULL_TABLES)),
            ("25,001 headings", descriptor_file(ONE_MORE_HEADING, full_fields=False), {},
             too_many("descriptors"), 1, OLDER),
            ("50,001 tree numbers", descriptor_file(ONE_MORE_TREE_NUMBER, full_fields=False), {},
             too_many("tree numbers"), 1, OLDER),
        ]
        for name, descriptor, options, stdout, status, table in cases:
            with self.subTest(name):
                result = run_desctree(descriptor, older_table=OLDER, **options)
                self.assertRun(result, stdout, status, table)



class DescriptorFileFaults(DesctreeTestCase):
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
