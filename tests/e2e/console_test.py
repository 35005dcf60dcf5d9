"""Standard output on a terminal: each line shows at its line end, so "End" (or a report) is
on the screen before the closing wait, and the program ends when Enter is pressed. On a pipe,
"Begin" and "End" come only at the exit. Writes to standard output that fail are ignored.

Under Wine a pseudo-terminal as the standard streams is a console: Wine draws the program's
text with cursor escapes around each write, and echoes the Enter that ends the line input.
Wine's console takes the terminal out of line mode (no ICANON, no ICRNL) only when the program
first reads its input, just after its last line shows: an Enter that comes before is turned
into LF by the terminal, which a Windows console takes for Ctrl+J, not for the end of the line.
So the test sends Enter once the terminal is in that mode."""

import os
import select
import subprocess
import termios

from desctree_testing import timeouts
from desctree_testing.descriptor_files import Record, descriptor_file, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, NORMAL_STDOUT, cannot_open, reason
from desctree_testing.features import Feature, has, standard_error_is_the_programs
from desctree_testing.process_state import sleeps_reading_standard_input, wait_for
from desctree_testing.run import finish, run_desctree, running
from desctree_testing.terminal import on_terminal, read_until
from desctree_testing.workspace import read_table, workspace

RECORDS = [Record(b"Abdomen", b"D000005", [b"A01.047"])]
ENTER = b"\r"    # what the Enter key sends; in line mode the terminal turns it into LF


def enter_echo() -> bytes:
    """What the terminal gets after Enter: Wine's console echoes it as a line end."""
    return b"\r\n" if has(Feature.WINE) else b""


def enter_arrives_as_cr(master: int) -> bool:
    """Whether the terminal passes Enter on as CR (no ICRNL), as Wine's console sets it."""
    return not termios.tcgetattr(master)[0] & termios.ICRNL


def waits_for_input(test, process: subprocess.Popen, master=None) -> None:
    """Waits until the program waits for its input, having written what comes before: on
    Wine's console, until the console has taken the terminal out of line mode (see above),
    which it does as the program first reads; otherwise until the program sleeps in its read
    of standard input. Fails if it ends first."""
    if has(Feature.WINE) and master is not None:
        waiting = lambda: enter_arrives_as_cr(master)  # noqa: E731
        why = "the terminal still turns CR into LF: Wine's console never read it"
    else:
        waiting = lambda: sleeps_reading_standard_input(process.pid)  # noqa: E731
        why = "the program never read its standard input"
    try:
        waited = wait_for(lambda: waiting() or process.poll() is not None, timeouts.WAIT)
    except PermissionError as refused:  # a kernel that shows no process's calls to its parent
        test.skipTest(f"cannot see where the program waits: {refused}")
    test.assertTrue(waited, why)
    test.assertIsNone(process.poll(), "the program ended before its input came")


def press_enter(test, process: subprocess.Popen, master: int) -> None:
    """Sends Enter to the terminal, once the program waits for it (see waits_for_input)."""
    waits_for_input(test, process, master)
    os.write(master, ENTER)


def standard_output_to(path: str):
    """A preexec: standard output goes to `path` instead."""
    def preexec():
        os.dup2(os.open(path, os.O_WRONLY), 1)
    return preexec


def standard_output_to_a_pipe_without_reader():
    """A preexec: standard output is a pipe whose reading end is closed."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    os.dup2(write_end, 1)
    os.close(write_end)


class Console(DesctreeTestCase):
    def test_shows_the_last_line_then_waits_for_enter(self):
        cases = [
            ("normal run", descriptor_file(RECORDS), NORMAL_STDOUT, 0, tree_table(RECORDS)),
            ("report", None, cannot_open(reason("missing")), 1, ABSENT),
        ]
        for name, descriptor, shown, status, table in cases:
            with self.subTest(name):
                self.check_console_run(descriptor, shown, status, table)

    def check_console_run(self, descriptor, shown, status, table):
        with workspace(descriptor) as paths, on_terminal(paths) as (process, master):
            self.assertEqual(read_until(master, shown, timeouts.WAIT), shown)
            press_enter(self, process, master)
            try:
                ended_with = process.wait(timeout=timeouts.WAIT)
            except subprocess.TimeoutExpired:
                shown_after = read_until(master, b"\0", 0.5)
                self.fail(f"no end after Enter; the terminal showed {shown_after!r}, "
                          f"its modes {termios.tcgetattr(master)[:4]}")
            self.assertEqual(ended_with, status)
            # Nothing after, but the echo of Enter.
            self.assertEqual(read_until(master, b"\0", timeouts.WAIT), enter_echo())
            if standard_error_is_the_programs():
                self.assertEqual(process.stderr.read(), b"")
            self.assertEqual(read_table(paths), table)

    def test_a_terminal_as_standard_output_alone_shows_each_line_before_the_wait(self):
        """Standard input is a pipe that stays open until the test closes it."""
        stdin, close_to_end = os.pipe()
        with workspace(descriptor_file(RECORDS)) as paths:
            try:
                with on_terminal(paths, stdin=stdin) as (process, master):
                    os.close(stdin)
                    stdin = -1
                    self.assertEqual(read_until(master, NORMAL_STDOUT, timeouts.WAIT),
                                     NORMAL_STDOUT)
                    waits_for_input(self, process)
                    os.close(close_to_end)
                    close_to_end = -1
                    self.assertEqual(process.wait(timeout=timeouts.WAIT), 0)
                    self.assertEqual(read_until(master, b"\0", 0.5), b"")
                    self.assertEqual(read_table(paths), tree_table(RECORDS))
            finally:
                for end in (stdin, close_to_end):
                    if end >= 0:
                        os.close(end)

    def test_a_terminal_as_standard_input_alone_leaves_the_pipe_buffered(self):
        with workspace(descriptor_file(RECORDS)) as paths, \
                on_terminal(paths, stdout=subprocess.PIPE) as (process, master):
            self.check_output_only_at_the_exit(paths, process,
                                               lambda: press_enter(self, process, master),
                                               master)

    def test_a_pipe_gets_begin_and_end_only_at_the_exit(self):
        stdin, enter = os.pipe()
        try:
            with workspace(descriptor_file(RECORDS)) as paths, \
                    running(paths, stdin=stdin) as process:
                os.close(stdin)
                stdin = -1
                self.check_output_only_at_the_exit(paths, process,
                                                   lambda: os.write(enter, b"\n"))
        finally:
            for end in (stdin, enter):
                if end >= 0:
                    os.close(end)

    def check_output_only_at_the_exit(self, paths, process, send_enter, master=None):
        """Standard output is a pipe: nothing reaches it before the exit, which `send_enter`
        lets come."""
        table = tree_table(RECORDS)
        # The whole table is there once it is closed, which is after "Begin" and before
        # "End": from then on, output line by line would show them, before the wait.
        self.assertTrue(wait_for(lambda: read_table(paths) == table, timeouts.WAIT))
        waits_for_input(self, process, master)
        self.assertFalse(select.select([process.stdout], [], [], 0)[0],
                         "standard output before the exit")
        send_enter()
        result = finish(process, paths, timeouts.WAIT)
        self.assertRun(result, NORMAL_STDOUT, 0, table)

    def test_failed_writes_to_standard_output_are_ignored(self):
        cases = [
            ("closed", lambda: os.close(1)),
            ("a device that takes nothing", standard_output_to("/dev/full")),
            # The writes at the exit meet EPIPE; SIGPIPE, as a shell leaves it, must not end it.
            ("a pipe whose reader has gone", standard_output_to_a_pipe_without_reader),
        ]
        for name, preexec in cases:
            with self.subTest(name):
                result = run_desctree(descriptor_file(RECORDS), preexec=preexec)
                self.assertRun(result, b"", 0, tree_table(RECORDS))
