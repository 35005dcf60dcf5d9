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
import subprocess

from desctree_testing import driver, run, settings, timeouts
from desctree_testing.descriptor_files import Record, descriptor_file, numbered_records, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, DESCRIPTOR_PATH, NORMAL_STDOUT, TABLE_NAME,
                                       cannot_create, cannot_open, cannot_read, cannot_write,
                                       reason)
from desctree_testing.limits import limit_file_size
from desctree_testing.pe import executable_format
from desctree_testing.run import run_desctree
from desctree_testing.workspace import PAGE_SIZE, as_directory

RECORDS = [Record(b"Calcimycin", b"D000001", [b"D03.438.221.173", b"D04.345.241.654.500"]),
           Record(b"Abdomen", b"D000005", [b"A01.047"])]
DESCRIPTOR_FILE = descriptor_file(RECORDS)
OLDER_TABLE = b"D000005\tA01.047\tAbdomen, from an older run\r\n" * 10

_holder = []  # the hold_file program


def held_by_another_program(windows_path: str, access: str, share: str):
    """A run's while_running: hold_file keeps `windows_path` (relative to the run's current
    directory) open with `access` ("read", "write"), sharing `share` ("read", "read-write")."""
    @contextlib.contextmanager
    def hold(paths):
        launcher = list(settings.current.launcher)
        with run.running(paths, command_words=[*launcher, *_holder, access, share, windows_path],
                         stdin=subprocess.PIPE, stderr=None) as holder:
            said = holder.stdout.readline()
            if not said.startswith(b"held"):
                raise AssertionError(f"hold_file could not open {windows_path}: {said!r}")
            yield
            holder.stdin.close()
            holder.wait(timeout=timeouts.HOLD)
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


class Failures(DesctreeTestCase):
    def test_directory_in_place_of_the_descriptor_file_cannot_be_opened(self):
        expected = cannot_open(reason("denied"))
        self.assertRun(run_desctree(as_directory, older_table=OLDER_TABLE), expected, 1,
                       OLDER_TABLE)
        self.assertRun(run_desctree(as_directory), expected, 1, ABSENT)


    def test_failed_write_removes_the_incomplete_table(self):
        if executable_format() == "PE32":
            self.skipTest("a Wine server that the 32-bit program's Wine starts in the child "
                          "would get the file-size limit too, and fail; e2e.mended_faults gives "
                          "the 32-bit program a full disk instead")
        records = numbered_records(40, 2)
        table_size = len(tree_table(records))
        cases = [("the first write", 0), ("a write part-way", 1000),
                 ("the last bytes", table_size // 128 * 128)]
        for name, limit in cases:
            with self.subTest(name):
                result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE,
                                      preexec=limit_file_size(limit, ignore_signal=True))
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


def add_holder(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--holder", required=True, help="the built hold_file.exe")


def take_holder(options: argparse.Namespace) -> None:
    _holder[:] = [os.path.abspath(options.holder)]


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_holder,
                prepare=take_holder)
