"""What a failed run does to the name desctree.txt, through the test build with fault
injection: a link to a missing file stays when the table cannot be created; a table that
another process removes first is not said to have resisted removal; and an incomplete table
goes, through links the file they lead to, where the current directory is too deep for an
absolute path. Each checks standard output, the exit status, what stays on disk and the
faults met."""

import os
import stat
import tempfile
import unittest

from desctree_testing import run, settings
from desctree_testing.descriptor_files import descriptor_file, numbered_records
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, IO_ERROR, TABLE_NAME, cannot_create, cannot_write
from desctree_testing.workspace import workspace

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


def innermost(top: str, names: list) -> int:
    """A descriptor of the innermost of `names` inside `top`."""
    folder = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    for name in names:
        inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = inner
    return folder


def make_links(top: str, names: list, link: str) -> None:
    """desctree.txt in the innermost of `names` becomes a link to `link`; where that is
    in a folder, the folder is made, and `link` there leads on to ../linked.txt."""
    folder = innermost(top, names)
    try:
        os.symlink(link, TABLE_NAME, dir_fd=folder)
        if "/" in link:
            os.mkdir(os.path.dirname(link), dir_fd=folder)
            os.symlink("../linked.txt", link, dir_fd=folder)
    finally:
        os.close(folder)


def entries_of(top: str, names: list) -> list:
    """What the innermost of `names` inside `top` holds: (name, size) of each entry; a
    folder's size is None, a link's that of its target's name."""
    folder = innermost(top, names)
    try:
        entries = []
        for entry in sorted(os.listdir(folder)):
            status = os.stat(entry, dir_fd=folder, follow_symlinks=False)
            entries.append((entry, None if stat.S_ISDIR(status.st_mode) else status.st_size))
        return entries
    finally:
        os.close(folder)


class TableRemoval(DesctreeTestCase):
    def setUp(self):
        if not settings.fault_program():
            raise unittest.SkipTest("no test build with fault injection (--fault-program)")
        log_folder = tempfile.TemporaryDirectory(prefix="desctree-removal-")
        self.addCleanup(log_folder.cleanup)
        self.log_path = os.path.join(log_folder.name, "log")

    def run_with_faults(self, paths, calls: str, at: str, **options):
        """A run with DESCTREE_FAULT_CALLS=`calls` and DESCTREE_FAULT_AT=`at`; returns its
        result and the faults it met."""
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        result = run.run_in(paths, program=settings.fault_program(), env={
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
            self.assertRun(result, cannot_create(IO_ERROR), 1, b"")
            self.assertEqual(os.readlink(paths.table), MISSING_TARGET)
            self.assertEqual(sorted(os.listdir(paths.cwd)), [TABLE_NAME, MISSING_TARGET])

    def test_a_table_that_another_process_removed_first_is_not_reported(self):
        """The first write fails; another process removes the incomplete file just before
        the removal's stat looks at it, which then finds nothing to remove."""
        with workspace(INPUT) as paths:
            result, faults = self.run_with_faults(paths, "write,stat", "1,2:remove")
            self.assertEqual(faults, b"write desctree.txt EIO\nstat desctree.txt remove\n")
            self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)

    def test_an_incomplete_table_goes_where_the_directory_has_no_path(self):
        """The current directory's path is longer than PATH_MAX, which no absolute path can
        name; the second write fails after the first has put the table's first bytes on
        disk. Through a link, the file it leads to goes and the link stays."""
        cases = [  # name, what desctree.txt is, what stays in the directory
            ("a file", None, []),
            ("a link", "linked.txt", [(TABLE_NAME, len("linked.txt"))]),
            ("a link to a link in a folder", "folder/link.txt",
             [(TABLE_NAME, len("folder/link.txt")), ("folder", None)]),
        ]
        for name, link, left in cases:
            with self.subTest(name), workspace(INPUT) as paths:
                names = deep_directory(paths.cwd)
                if link is not None:
                    make_links(paths.cwd, names, link)

                def enter_deep_directory():
                    for folder in names:
                        os.chdir(folder)

                result, faults = self.run_with_faults(paths, "write", "2",
                                                      preexec=enter_deep_directory)
                self.assertEqual(faults, b"write desctree.txt EIO\n")
                self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)
                self.assertEqual(entries_of(paths.cwd, names), left)
