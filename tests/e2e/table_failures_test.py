"""The table's failures: desctree.txt that cannot be created (read-only, in use by another
process, a directory in its place, a current directory that is not writable), writes that
fail (a file-size limit, a full disk), and what a failed run leaves at the name desctree.txt.
Each run ends in "Begin", one report line in place of "End" and status 1; an older
desctree.txt stays exactly as it was unless the program had begun to write it, and an
incomplete table goes."""

import contextlib
import fcntl
import os
import stat
import tempfile

from desctree_testing import run
from desctree_testing.faults import Fault, FaultLog, run_with_faults
from desctree_testing.descriptor_files import (OLDER_TABLE, TWO_RECORDS, descriptor_file,
                                              numbered_records, tree_table)
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, INVALID_ARGUMENT, IO_ERROR, NORMAL_STDOUT,
                                       TABLE_NAME, cannot_create, cannot_write, reason)
from desctree_testing.held_files import held_by_another_program
from desctree_testing.limits import limit_file_size
from desctree_testing.run import run_desctree
from desctree_testing.features import Feature, has
from desctree_testing.skips import (LINUX_LOCK, needs, needs_fault_program,
                                    skip_file_size_limit_too_small_for_valgrind, skip_with,
                                    skip_without)
from desctree_testing.workspace import PAGE_SIZE, ofd_lock, workspace

RECORDS = TWO_RECORDS
DESCRIPTOR_FILE = descriptor_file(RECORDS)
FILE_SIZE_LIMIT = ("a file-size limit and its report, \"File too large\", are Linux's; for the "
                   "Windows program a full disk takes their place")


class CannotBeCreated(DesctreeTestCase):
    def test_read_only_older_table_stays(self):
        expected = cannot_create(reason("denied"))
        for mode in (0o444, 0o400, 0o555):
            with self.subTest(mode=oct(mode)):
                # The program keeps a read-only table for root too; Wine as root ignores the
                # read-only attribute, so there it runs as nobody, whose table it is.
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE,
                                      older_table_mode=mode, as_nobody=has(Feature.WINE))
                self.assertRun(result, expected, 1, OLDER_TABLE)

    def test_older_table_writable_by_group_or_others_is_replaced(self):
        skip_without(Feature.ROOT, "only root may write a table of its own whose owner bits "
                     "lack write")
        for mode in (0o442, 0o424):
            with self.subTest(mode=oct(mode)):
                result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE,
                                      older_table_mode=mode)
                self.assertRun(result, NORMAL_STDOUT, 0, tree_table(RECORDS))

    @needs(Feature.LINUX_PROGRAM, LINUX_LOCK)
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

    @needs(Feature.WINDOWS_PROGRAM, "share modes are the Windows program's; for the Linux program "
                                    "another process takes a Linux lock")
    def test_older_table_in_use_by_another_program(self):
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

    def test_current_directory_not_writable(self):
        result = run_desctree(DESCRIPTOR_FILE, cwd_mode=0o555, as_nobody=True)
        self.assertRun(result, cannot_create(reason("denied")), 1, ABSENT)

    @needs(Feature.LINUX_PROGRAM, "a directory in desctree.txt's place is reported with "
                                  "Linux's own reason, \"Is a directory\"")
    def test_a_directory_in_its_place_stays_as_it_was(self):
        with workspace(INPUT) as paths:
            os.mkdir(paths.table)
            with run.running(paths) as process:
                stdout, _, status = run.collect(process)
            self.assertEqual(stdout, cannot_create(reason("is a directory")))
            self.assertEqual(status, 1)
            self.assertTrue(os.path.isdir(paths.table))
            self.assertEqual(os.listdir(paths.table), [])


class FailedWrite(DesctreeTestCase):

    @needs(Feature.LINUX_PROGRAM, FILE_SIZE_LIMIT)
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

    @needs(Feature.LINUX_PROGRAM, FILE_SIZE_LIMIT)
    def test_file_size_limit_of_exactly_the_table_size_is_enough(self):
        records = numbered_records(40, 2)
        table = tree_table(records)
        result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE,
                              preexec=limit_file_size(len(table)))
        self.assertRun(result, NORMAL_STDOUT, 0, table)

    @needs(Feature.LINUX_PROGRAM, FILE_SIZE_LIMIT)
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

    @needs(Feature.LINUX_PROGRAM, FILE_SIZE_LIMIT)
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

    @needs(Feature.WINDOWS_PROGRAM, "for the Linux program the cases above set the file-size limit")
    def test_failed_write_under_a_file_size_limit_removes_the_incomplete_table(self):
        skip_with(Feature.WINE_SERVER_IN_THE_RUN, "it would get the file-size limit too, and "
                  "fail; the full disk above stands in for the 32-bit program")
        records = numbered_records(40, 2)
        table_size = len(tree_table(records))
        cases = [("the first write", 0), ("a write part-way", 1000),
                 ("the last bytes", table_size // 128 * 128)]
        for name, limit in cases:
            with self.subTest(name):
                result = run_desctree(descriptor_file(records), older_table=OLDER_TABLE,
                                      preexec=limit_file_size(limit, ignore_signal=True))
                self.assertRun(result, cannot_write(reason("too large")), 1, ABSENT)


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


class Removal(DesctreeTestCase):
    """What a failed run leaves at the name desctree.txt: through the test build with fault
    injection, a link to a missing file stays when the table cannot be created; a table that
    another process removes first is not said to have resisted removal; and an incomplete
    table goes, through links the file they lead to, where the current directory is too deep
    for an absolute path. Each checks the faults met too. And for the Windows program, a
    table that another program holds stays with what was written."""

    def setUp(self):
        self.log = FaultLog(self)

    @needs_fault_program
    def test_a_link_to_a_missing_file_stays_when_the_lock_fails(self):
        """The second lock is desctree.txt's; the file it leads to is made through it, as
        a shell's `>` makes it, before the lock fails."""
        with workspace(INPUT) as paths:
            os.symlink(MISSING_TARGET, paths.table)
            result, faults = run_with_faults(paths, self.log, calls="fcntl", at="2")
            self.assertEqual(faults, [Fault("fcntl", TABLE_NAME, "EIO")])
            self.assertRun(result, cannot_create(IO_ERROR), 1, b"")
            self.assertEqual(os.readlink(paths.table), MISSING_TARGET)
            self.assertEqual(sorted(os.listdir(paths.cwd)), [TABLE_NAME, MISSING_TARGET])

    @needs_fault_program
    def test_a_table_that_another_process_removed_first_is_not_reported(self):
        """The first write fails; another process removes the incomplete file just before
        the removal's stat looks at it, which then finds nothing to remove."""
        with workspace(INPUT) as paths:
            result, faults = run_with_faults(paths, self.log, calls="write,stat", at="1,2:remove")
            self.assertEqual(faults, [Fault("write", TABLE_NAME, "EIO"),
                                      Fault("stat", TABLE_NAME, "remove")])
            self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)

    @needs_fault_program
    def test_a_removal_that_fails_for_another_reason_gives_its_own(self):
        """The first write fails with EIO, the removal's unlink with EINVAL: the report gives
        each its own reason, and the incomplete table, empty, stays."""
        with workspace(INPUT) as paths:
            result, faults = run_with_faults(paths, self.log, calls="write,unlink",
                                             at="1,2:EINVAL")
            self.assertEqual(faults, [Fault("write", TABLE_NAME, "EIO"),
                                      Fault("unlink", TABLE_NAME, "EINVAL")])
            self.assertRun(result, cannot_write(IO_ERROR, not_removed=INVALID_ARGUMENT), 1, b"")

    @needs_fault_program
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

                result, faults = run_with_faults(paths, self.log, calls="write", at="2",
                                                 preexec=enter_deep_directory)
                self.assertEqual(faults, [Fault("write", TABLE_NAME, "EIO")])
                self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)
                self.assertEqual(entries_of(paths.cwd, names), left)

    @needs(Feature.WINDOWS_PROGRAM, "share modes are the Windows program's")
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
