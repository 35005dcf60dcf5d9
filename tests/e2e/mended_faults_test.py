"""Failures that the program reports: "Begin", one report line in place of "End", status 1,
and an older desctree.txt left exactly as it was unless the program had begun to write it."""

import contextlib
import fcntl
import functools
import os
import tempfile

from desctree_testing.descriptor_files import Record, descriptor_file, numbered_records, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, NORMAL_STDOUT, cannot_create, cannot_open,
                                       cannot_read, cannot_write, reason, too_many)
from desctree_testing.limits import limit_file_size
from desctree_testing.run import run_desctree
from desctree_testing.pe import windows_program
from desctree_testing.skips import linux_program_only, skip_file_size_limit_too_small_for_valgrind
from desctree_testing.workspace import PAGE_SIZE, as_directory, ofd_lock

RECORDS = [Record(b"Calcimycin", b"D000001", [b"D03.438.221.173", b"D04.345.241.654.500"]),
           Record(b"Abdomen", b"D000005", [b"A01.047"])]
DESCRIPTOR_FILE = descriptor_file(RECORDS)
OLDER_TABLE = b"D000005\tA01.047\tAbdomen, from an older run\r\n" * 10
LINUX_LOCK = ("the lock is a Linux lock, which the Windows program's share modes do not meet; "
              "tests/windows/win32_backend_test.py holds the file from a Windows program")
FILE_SIZE_LIMIT = ("a file-size limit and its report, \"File too large\", are Linux's; for the "
                   "Windows program a full disk takes their place")


class DescriptorFileFaults(DesctreeTestCase):
    def test_missing_descriptor_file(self):
        expected = cannot_open(reason("missing"))
        self.assertRun(run_desctree(None, older_table=OLDER_TABLE), expected, 1, OLDER_TABLE)
        self.assertRun(run_desctree(None), expected, 1, ABSENT)

    @linux_program_only(LINUX_LOCK)
    def test_descriptor_file_that_another_process_writes(self):
        expected = cannot_open(reason("in use"))
        lock = lambda paths: ofd_lock(paths.input, fcntl.F_WRLCK)
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=lock)
        self.assertRun(result, expected, 1, OLDER_TABLE)

    @linux_program_only(LINUX_LOCK)
    def test_descriptor_file_that_another_process_writes_past_its_first_byte(self):
        expected = cannot_open(reason("in use"))
        lock = lambda paths: ofd_lock(paths.input, fcntl.F_WRLCK, start=1)
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=lock)
        self.assertRun(result, expected, 1, OLDER_TABLE)

    @linux_program_only(LINUX_LOCK)
    def test_descriptor_file_that_another_process_reads(self):
        lock = lambda paths: ofd_lock(paths.input, fcntl.F_RDLCK)
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=lock)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(RECORDS))

    def test_descriptor_file_without_read_access(self):
        expected = cannot_open(reason("denied"))
        result = run_desctree(without_read_access, older_table=OLDER_TABLE, as_nobody=True)
        self.assertRun(result, expected, 1, OLDER_TABLE)

    @linux_program_only("a directory opens on Linux and fails only when read; the Windows "
                        "program cannot open one (tests/windows/win32_backend_test.py)")
    def test_directory_in_place_of_the_descriptor_file(self):
        expected = cannot_read(reason("is a directory"))
        result = run_desctree(as_directory, older_table=OLDER_TABLE)
        self.assertRun(result, expected, 1, OLDER_TABLE)
        self.assertRun(run_desctree(as_directory), expected, 1, ABSENT)


# Made once per run: 25,000 descriptors with two tree numbers each fill both tables.
@functools.lru_cache(maxsize=None)
def full_tables() -> list:
    return numbered_records(25000, 2)


@functools.lru_cache(maxsize=None)
def capacity_file(extra_heading: bool, extra_tree_number: bool) -> bytes:
    records = full_tables()
    if extra_heading:
        records = [Record(r.heading, r.identifier, r.tree_numbers[:1]) for r in records]
        records.append(Record(b"Heading 25001", b"D025001", []))
    if extra_tree_number:
        last = records[-1]
        records = records[:-1] + [Record(last.heading, last.identifier,
                                         [*last.tree_numbers, b"Z01.001"])]
    return descriptor_file(records, full_fields=False)


class Capacity(DesctreeTestCase):
    def test_exactly_25000_descriptors_and_50000_tree_numbers_convert(self):
        result = run_desctree(capacity_file(False, False), older_table=OLDER_TABLE)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(full_tables()))

    def test_one_more_is_reported(self):
        cases = [
            ("25,001st heading", capacity_file(True, False),
             too_many("descriptors")),
            ("50,001st tree number", capacity_file(False, True),
             too_many("tree numbers")),
            # The line would be both: the heading, tested first, is the one named.
            ("a heading and a tree number on one line, both tables full",
             capacity_file(False, False) + b"MH = MN = X\r\n",
             too_many("descriptors")),
        ]
        for name, descriptor, expected in cases:
            with self.subTest(name):
                result = run_desctree(descriptor, older_table=OLDER_TABLE)
                self.assertRun(result, expected, 1, OLDER_TABLE)
            with self.subTest(name + ", no older table"):
                self.assertRun(run_desctree(descriptor), expected, 1, ABSENT)


def without_read_access(path: str) -> None:
    with open(path, "wb") as file:
        file.write(DESCRIPTOR_FILE)
    os.chmod(path, 0)


class TreeTableFaults(DesctreeTestCase):
    def test_read_only_older_table_stays(self):
        expected = cannot_create(reason("denied"))
        for mode in (0o444, 0o400, 0o555):
            with self.subTest(mode=oct(mode)):
                # The program keeps a read-only table for root too; Wine as root ignores the
                # read-only attribute, so there it runs as nobody, whose table it is.
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE,
                                      older_table_mode=mode, as_nobody=windows_program())
                self.assertRun(result, expected, 1, OLDER_TABLE)

    def test_older_table_writable_by_group_or_others_is_replaced(self):
        if os.geteuid() != 0:
            self.skipTest("only root may write a table of its own whose owner bits lack write")
        for mode in (0o442, 0o424):
            with self.subTest(mode=oct(mode)):
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE,
                                      older_table_mode=mode)
                self.assertRun(result, NORMAL_STDOUT, 0, tree_table(RECORDS))

    @linux_program_only(LINUX_LOCK)
    def test_older_table_in_use_by_another_process_stays(self):
        expected = cannot_create(reason("in use"))
        cases = [("writer", fcntl.F_WRLCK, 0), ("reader", fcntl.F_RDLCK, 0),
                 ("writer of all but the first byte", fcntl.F_WRLCK, 1),
                 ("reader of all but the first byte", fcntl.F_RDLCK, 1)]
        for name, lock_type, start in cases:
            with self.subTest(name):
                lock = lambda paths, t=lock_type, s=start: ofd_lock(paths.table, t, s)
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=lock)
                self.assertRun(result, expected, 1, OLDER_TABLE)

    def test_current_directory_not_writable(self):
        result = run_desctree(DESCRIPTOR_FILE, cwd_mode=0o555, as_nobody=True)
        self.assertRun(result, cannot_create(reason("denied")), 1, ABSENT)

    @linux_program_only(FILE_SIZE_LIMIT)
    def test_failed_write_removes_the_incomplete_table(self):
        records = numbered_records(40, 2)
        table_size = len(tree_table(records))
        self.assertNotEqual(table_size % 128, 0)
        expected = cannot_write(reason("too large"))
        cases = [
            ("the first write", 0),
            ("a write part-way", 1000),
            ("the last bytes, at the close", table_size // 128 * 128),
            ("the very last byte", table_size - 1),
        ]
        for name, limit in cases:
            for older in (None, OLDER_TABLE * 20):
                with self.subTest(name, older_table=older is not None):
                    skip_file_size_limit_too_small_for_valgrind(self, limit)
                    result = run_desctree(descriptor_file(records), older_table=older,
                                          preexec=limit_file_size(limit))
                    self.assertRun(result, expected, 1, ABSENT)

    @linux_program_only(FILE_SIZE_LIMIT)
    def test_file_size_limit_of_exactly_the_table_size_is_enough(self):
        records = numbered_records(40, 2)
        table = tree_table(records)
        result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE,
                              preexec=limit_file_size(len(table)))
        self.assertRun(result, NORMAL_STDOUT, 0, table)

    @linux_program_only(FILE_SIZE_LIMIT)
    def test_file_size_limit_of_a_shell_gives_the_report(self):
        """A shell's `ulimit` and nothing else: SIGXFSZ keeps the disposition a shell leaves,
        the default, which ends the process at the first write past the limit unless the
        program ignores it. The soft limit alone, as in limit_file_size."""
        skip_file_size_limit_too_small_for_valgrind(self, 512)  # one block of sh's ulimit
        shell = ("sh", "-c", 'ulimit -S -f 1 && exec "$@"', "sh")
        for older in (None, OLDER_TABLE * 20):
            with self.subTest(older_table=older is not None):
                result = run_desctree(descriptor_file(numbered_records(40, 2)),
                                      older_table=older, wrapper=shell)
                self.assertRun(result, cannot_write(reason("too large")), 1, ABSENT)

    @linux_program_only(FILE_SIZE_LIMIT)
    def test_failed_write_through_a_symbolic_link_removes_the_file_it_leads_to(self):
        skip_file_size_limit_too_small_for_valgrind(self, 100)
        with tempfile.TemporaryDirectory(prefix="desctree-e2e-elsewhere-") as elsewhere:
            target = os.path.join(elsewhere, "table.txt")
            with open(target, "wb") as file:
                file.write(OLDER_TABLE)

            @contextlib.contextmanager
            def linked(paths):
                os.symlink(target, paths.table)
                yield
                self.assertEqual(os.readlink(paths.table), target, "the link is gone")

            result = run_desctree(DESCRIPTOR_FILE, while_running=linked,
                                  preexec=limit_file_size(100))
            self.assertEqual(os.listdir(elsewhere), [], "the incomplete table is still there")
        self.assertRun(result, cannot_write(reason("too large")), 1, ABSENT)

    def test_full_disk_removes_the_incomplete_table(self):
        # 118 records of two tree numbers: a table of two pages and 68 bytes, so that every
        # 128-byte write fits in two pages and only the last bytes, written at the close, do not.
        records = numbered_records(118, 2)
        table_size = len(tree_table(records))
        self.assertEqual(table_size, 2 * PAGE_SIZE + 68)
        expected = cannot_write(reason("disk full"))
        cases = [
            ("the first write", 0, None),
            ("a write part-way", 1, OLDER_TABLE),
            ("the last bytes, at the close", 2, OLDER_TABLE),
        ]
        for name, free_pages, older in cases:
            with self.subTest(name, older_table=older is not None):
                result = run_desctree(descriptor_file(records), older_table=older,
                                      free_pages=free_pages)
                self.assertRun(result, expected, 1, ABSENT)
