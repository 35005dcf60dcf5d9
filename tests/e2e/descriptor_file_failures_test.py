"""The descriptor file's failures: missing, in use by another process, without read access,
a directory in its place, and reads that fail at once or part-way. Each run ends in "Begin",
one report line in place of "End" and status 1, with an older desctree.txt left exactly as
it was; a reader that only reads beside the run changes nothing."""

import array
import fcntl
import os
import subprocess
import termios
import tty

from desctree_testing import process_state, run, timeouts
from desctree_testing.descriptor_files import (OLDER_TABLE, TWO_RECORDS, descriptor_file,
                                              numbered_records, tree_table)
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, DESCRIPTOR_PATH, NORMAL_STDOUT, cannot_open,
                                       cannot_read, reason)
from desctree_testing.held_files import held_by_another_program
from desctree_testing.features import Feature, has
from desctree_testing.run import run_desctree
from desctree_testing.skips import LINUX_LOCK, needs, not_with
from desctree_testing.workspace import as_directory, ofd_lock, workspace

RECORDS = TWO_RECORDS
DESCRIPTOR_FILE = descriptor_file(RECORDS)


def held_while_running(lock_type: int, access: str, share: str):
    """A run's while_running: another process holds the descriptor file, the Linux
    program's with an open file description lock of `lock_type` on all of it, the Windows
    program's with `access` and `share` (held_files)."""
    if has(Feature.WINDOWS_PROGRAM):
        return held_by_another_program(DESCRIPTOR_PATH.decode(), access, share)
    return lambda paths: ofd_lock(paths.input, lock_type)


class Missing(DesctreeTestCase):
    def test_missing_descriptor_file(self):
        expected = cannot_open(reason("missing"))
        self.assertRun(run_desctree(None, older_table=OLDER_TABLE), expected, 1, OLDER_TABLE)
        self.assertRun(run_desctree(None), expected, 1, ABSENT)


class InUse(DesctreeTestCase):
    def test_descriptor_file_that_another_process_writes(self):
        hold = held_while_running(fcntl.F_WRLCK, "write", "read-write")
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=hold)
        self.assertRun(result, cannot_open(reason("in use")), 1, OLDER_TABLE)

    @needs(Feature.LINUX_PROGRAM, LINUX_LOCK)
    def test_descriptor_file_that_another_process_writes_past_its_first_byte(self):
        expected = cannot_open(reason("in use"))
        lock = lambda paths: ofd_lock(paths.input, fcntl.F_WRLCK, start=1)
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=lock)
        self.assertRun(result, expected, 1, OLDER_TABLE)

    def test_descriptor_file_that_another_process_reads(self):
        hold = held_while_running(fcntl.F_RDLCK, "read", "read")
        result = run_desctree(DESCRIPTOR_FILE, older_table=OLDER_TABLE, while_running=hold)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(RECORDS))


def without_read_access(path: str) -> None:
    with open(path, "wb") as file:
        file.write(DESCRIPTOR_FILE)
    os.chmod(path, 0)


class Unreadable(DesctreeTestCase):
    def test_descriptor_file_without_read_access(self):
        expected = cannot_open(reason("denied"))
        result = run_desctree(without_read_access, older_table=OLDER_TABLE, as_nobody=True)
        self.assertRun(result, expected, 1, OLDER_TABLE)

    def test_directory_in_place_of_the_descriptor_file(self):
        """A directory opens on Linux and fails only when read; the Windows program cannot
        open one."""
        if has(Feature.WINDOWS_PROGRAM):
            expected = cannot_open(reason("denied"))
        else:
            expected = cannot_read(reason("is a directory"))
        result = run_desctree(as_directory, older_table=OLDER_TABLE)
        self.assertRun(result, expected, 1, OLDER_TABLE)
        self.assertRun(run_desctree(as_directory), expected, 1, ABSENT)

    def test_a_read_that_fails_at_once(self):
        """The descriptor file is a link to /proc/self/mem, whose first bytes no process
        maps: reading the program's own memory from address 0 fails with EIO. (Wine does not
        hold a program to the ranges that another one has locked with LockFile, so the
        Windows program's read is made to fail this way too.)"""
        result = run_desctree(lambda path: os.symlink("/proc/self/mem", path),
                              older_table=OLDER_TABLE)
        self.assertRun(result, cannot_read(reason("io error")), 1, OLDER_TABLE)

    @not_with(Feature.WINE, "the test watches the program's own process on the terminal, "
                            "and the process started is Wine's launcher")
    def test_a_read_that_fails_part_way(self):
        """The descriptor file is a terminal: the program reads the records waiting there,
        then its next read fails with EIO once the other end is closed."""
        part = descriptor_file(numbered_records(40, 3)[:3])
        with workspace(None, OLDER_TABLE) as paths:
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
        self.assertRun(result, cannot_read(reason("io error")), 1, OLDER_TABLE)

    def wait_until_all_read(self, terminal: int, process: subprocess.Popen) -> None:
        """Waits until nothing is left to read on `terminal` and the program sleeps in its
        next read."""
        def all_read() -> bool:
            self.assertIsNone(process.poll(), "the program ended before the read failed")
            waiting = array.array("i", [0])
            fcntl.ioctl(terminal, termios.FIONREAD, waiting)
            return waiting[0] == 0 and process_state.state(process.pid) == "S"

        if not process_state.wait_for(all_read, timeouts.RUN):
            process.kill()
            self.fail("the program never took the records from the terminal")
