"""What a failed run does to the name desctree.txt, through the test build with fault
injection: a link to a missing file stays when the table cannot be created; a table that
another process removes first is not said to have resisted removal; and an incomplete table
goes, and is said to, where the current directory has no path the system can give. Each
checks standard output, the exit status, what stays on disk and the faults met."""

import os
import tempfile
import unittest

import fault_run
from descriptor_files import descriptor_file, numbered_records
from desctree_run import ABSENT, DesctreeTestCase, TABLE_NAME, workspace
from fault_run import IO_ERROR, cannot

INPUT = descriptor_file(numbered_records(40, 3))
MISSING_TARGET = "missing-table.txt"
PATH_MAX = 4096  # Linux's longest path that getcwd and realpath give


def deep_directory(top: str) -> list:
    """Makes folders inside `top`, each in the one before, whose path is longer than
    PATH_MAX; returns their names in order."""
    names = [f"{level:02}" + "d" * 253 for level in range(PATH_MAX // 256 + 1)]
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names:
            os.mkdir(name, dir_fd=folder)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
    finally:
        os.close(folder)
    assert len(os.path.join(top, *names)) > PATH_MAX
    return names


def entries_of(top: str, names: list) -> list:
    """What the innermost of `names` inside `top` holds: (name, size) of each entry."""
    folder = os.open(os.path.join(top, names[0]), os.O_RDONLY | os.O_DIRECTORY)
    try:
        for name in names[1:]:
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        return sorted((entry, os.stat(entry, dir_fd=folder, follow_symlinks=False).st_size)
                      for entry in os.listdir(folder))
    finally:
        os.close(folder)


class TableRemoval(DesctreeTestCase):
    def setUp(self):
        if not fault_run.fault_program():
            raise unittest.SkipTest("no test build with fault injection (--fault-program)")
        log_folder = tempfile.TemporaryDirectory(prefix="desctree-removal-")
        self.addCleanup(log_folder.cleanup)
        self.log_path = os.path.join(log_folder.name, "log")

    def run_with_faults(self, paths, calls: str, at: str, **options):
        result = fault_run.run_in(paths, program=fault_run.fault_program(), env={
            "DESCTREE_FAULT_CALLS": calls, "DESCTREE_FAULT_AT": at,
            "DESCTREE_FAULT_LOG": self.log_path}, **options)
        with open(self.log_path, "rb") as log:
            return result, log.read()

    def test_a_link_to_a_missing_file_stays_when_the_lock_fails(self):
        """The second lock is desctree.txt's; the file it leads to is made through it, as
        a shell's `>` makes it, before the lock fails."""
        with workspace(INPUT) as paths:
            os.symlink(MISSING_TARGET, paths.table)
            result, faults = self.run_with_faults(paths, "fcntl", "2")
            self.assertEqual(faults, b"fcntl desctree.txt EIO\n")
            self.assertRun(result, cannot("create", IO_ERROR), 1, b"")
            self.assertEqual(os.readlink(paths.table), MISSING_TARGET)
            self.assertEqual(sorted(os.listdir(paths.cwd)), [TABLE_NAME, MISSING_TARGET])

    def test_a_table_that_another_process_removed_first_is_not_reported(self):
        """The first write fails; another process removes the incomplete file just before
        the removal's stat looks at it, which then finds nothing to remove."""
        with workspace(INPUT) as paths:
            result, faults = self.run_with_faults(paths, "write,stat", "1,2:remove")
            self.assertEqual(faults, b"write desctree.txt EIO\nstat " +
                             os.path.realpath(paths.table).encode() + b" remove\n")
            self.assertRun(result, cannot("write", IO_ERROR), 1, ABSENT)

    def test_an_incomplete_table_goes_where_the_directory_has_no_path(self):
        """The current directory's path is longer than PATH_MAX, so realpath fails; the
        second write fails after the first has put the table's first bytes on disk."""
        with workspace(INPUT) as paths:
            names = deep_directory(paths.cwd)

            def enter_deep_directory():
                for name in names:
                    os.chdir(name)

            result, faults = self.run_with_faults(paths, "write", "2",
                                                  preexec=enter_deep_directory)
            self.assertEqual(faults, b"write desctree.txt EIO\n")
            self.assertRun(result, cannot("write", IO_ERROR), 1, ABSENT)
            self.assertEqual(entries_of(paths.cwd, names), [])
