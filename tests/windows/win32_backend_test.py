#!/usr/bin/env python3
"""The Windows build's own behaviour, run under a launcher such as Wine: share modes against
another Windows program that holds the file, a directory in place of the descriptor file, a
read that fails, and the removal of a table whose writing failed, or that fails too.

usage: win32_backend_test.py --program PATH --drive-c DIR --launcher CMD --holder PATH
                             [unittest arguments]
"""

import argparse
import contextlib
import os
import resource
import shlex
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from desctree_testing import driver  # noqa: E402
from desctree_testing import settings  # noqa: E402
from desctree_testing.descriptor_files import Record, descriptor_file, numbered_records, tree_table  # noqa: E402
from desctree_testing.assertions import DesctreeTestCase  # noqa: E402
from desctree_testing.expected import (ABSENT, DESCRIPTOR_PATH, NORMAL_STDOUT, TABLE_NAME,  # noqa: E402
                                       cannot_create, cannot_open, cannot_read, cannot_write,
                                       reason)
from desctree_testing.pe import executable_format  # noqa: E402
from desctree_testing.run import run_desctree  # noqa: E402
from desctree_testing.workspace import PAGE_SIZE, as_directory  # noqa: E402

RECORDS = [Record(b"Calcimycin", b"D000001", [b"D03.438.221.173", b"D04.345.241.654.500"]),
           Record(b"Abdomen", b"D000005", [b"A01.047"])]
DESCRIPTOR_FILE = descriptor_file(RECORDS)
OLDER_TABLE = b"D000005\tA01.047\tAbdomen, from an older run\r\n" * 10

HOLD_LIMIT = 30  # seconds for the holder to open its file

_holder = []  # the launcher's words and the hold_file program


def held_by_another_program(windows_path: str, access: str, share: str):
    """A run's while_running: hold_file keeps `windows_path` (relative to the run's current
    directory) open with `access` ("read", "write"), sharing `share` ("read", "read-write")."""
    @contextlib.contextmanager
    def hold(paths):
        holder = subprocess.Popen([*_holder, access, share, windows_path], cwd=paths.cwd,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            said = holder.stdout.readline()
            if not said.startswith(b"held"):
                raise AssertionError(f"hold_file could not open {windows_path}: {said!r}")
            yield
        finally:
            holder.stdin.close()
            holder.wait(timeout=HOLD_LIMIT)
            holder.stdout.close()
    return hold


class ShareModes(DesctreeTestCase):
    def test_descriptor_file_that_another_program_writes(self):
        hold = held_by_another_program(DESCRIPTOR_PATH.decode(), "write", "read-write")
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=hold)
        self.assertRun(result, cannot_open(reason("in use")), 1, OLDER_TABLE)

    def test_descriptor_file_that_another_program_reads(self):
        hold = held_by_another_program(DESCRIPTOR_PATH.decode(), "read", "read")
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=hold)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(RECORDS))

    def test_older_table_in_use(self):
        cases = [
            ("a writer", "write", "read-write", cannot_create(reason("in use")), 1,
             OLDER_TABLE),
            ("a reader that shares only reading", "read", "read",
             cannot_create(reason("in use")), 1, OLDER_TABLE),
            ("a reader that shares writing", "read", "read-write",
             NORMAL_STDOUT, 0, tree_table(RECORDS)),
        ]
        for name, access, share, stdout, status, table in cases:
            with self.subTest(name):
                hold = held_by_another_program(TABLE_NAME, access, share)
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE,
                                      while_running=hold)
                self.assertRun(result, stdout, status, table)


class ReadFailure(DesctreeTestCase):
    def test_descriptor_file_that_cannot_be_read(self):
        """Wine does not hold a program to the ranges that another one has locked with
        LockFile, so the read is made to fail another way: the descriptor file is a link to
        /proc/self/mem, whose first bytes no process maps; reading them fails with EIO."""
        result = run_desctree(lambda path: os.symlink("/proc/self/mem", path),
                              older_table=OLDER_TABLE)
        self.assertRun(result, cannot_read(reason("io error")), 1, OLDER_TABLE)


def limit_file_size(limit: int):
    """A preexec: files may grow to `limit` bytes; a write past it fails. The limit stands in
    for a full disk: Windows has no file-size signal, and Wine leaves SIGXFSZ at its default,
    which would end the program, so it is ignored here."""
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


class Failures(DesctreeTestCase):
    def test_directory_in_place_of_the_descriptor_file_cannot_be_opened(self):
        expected = cannot_open(reason("denied"))
        self.assertRun(run_desctree(as_directory, older_table=OLDER_TABLE), expected, 1,
                       OLDER_TABLE)
        self.assertRun(run_desctree(as_directory), expected, 1, ABSENT)


    def test_failed_write_removes_the_incomplete_table(self):
        if executable_format() == "PE32":
            # A server that Wine starts in the child would get the limit too, and fails.
            self.skipTest("the file-size limit is set in the child; "
                          "e2e.mended_faults gives the 32-bit program a full disk instead")
        records = numbered_records(40, 2)
        table_size = len(tree_table(records))
        cases = [("the first write", 0), ("a write part-way", 1000),
                 ("the last bytes", table_size // 128 * 128)]
        for name, limit in cases:
            with self.subTest(name):
                result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE,
                                      preexec=limit_file_size(limit))
                self.assertRun(result, cannot_write(reason("too large")), 1, ABSENT)


class FailedRemoval(DesctreeTestCase):
    def test_a_table_that_another_program_reads_stays_with_what_was_written(self):
        """The disk has one page for the table; another program reads the older table and
        shares writing but not deletion, so the incomplete table cannot be removed."""
        records = numbered_records(118, 2)  # a table of two pages and 68 bytes
        table = tree_table(records)
        hold = held_by_another_program(TABLE_NAME, "read", "read-write")
        result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE, free_pages=1,
                              while_running=hold)
        self.assertRun(result, cannot_write(reason("disk full"), not_removed=reason("in use")), 1,
                       table[:PAGE_SIZE])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--program", required=True, help="the built desctree.exe")
    parser.add_argument("--drive-c", required=True, help="the launcher's drive C:")
    parser.add_argument("--launcher", required=True, help="command put before the programs")
    parser.add_argument("--holder", required=True, help="the built hold_file.exe")
    options, unittest_args = parser.parse_known_args()
    launcher = shlex.split(options.launcher)
    settings.configure(options.program, options.drive_c, launcher)
    _holder[:] = [*launcher, os.path.abspath(options.holder)]
    unittest.main(argv=[sys.argv[0], *unittest_args], testRunner=driver.SkipListingRunner)


if __name__ == "__main__":
    main()
