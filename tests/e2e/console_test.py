"""Standard output on a terminal: each line shows at its line end, so "End" (or a report) is
on the screen before the closing wait, and the program ends when Enter is pressed. On a pipe,
"Begin" and "End" come only at the exit. Writes to standard output that fail are ignored.

Under Wine a pseudo-terminal as the standard streams is a console: Wine draws the program's
text with cursor escapes around each write, and echoes the Enter that ends the line input.
Wine's console takes the terminal out of line mode (no ICANON, no ICRNL) only when the program
first reads its input, just after its last line shows: an Enter that comes before is turned
into LF by the terminal, which a Windows console takes for Ctrl+J, not for the end of the line.
So the test sends Enter once the terminal is in that mode."""

import contextlib
import os
import re
import select
import subprocess
import termios
import time

from desctree_testing.descriptor_files import Record, descriptor_file, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, NORMAL_STDOUT, cannot_open, reason
from desctree_testing.pe import windows_program
from desctree_testing.run import RunResult, collect, command, run_desctree
from desctree_testing.settings import under_launcher
from desctree_testing.workspace import read_table, workspace

RECORDS = [Record(b"Abdomen", b"D000005", [b"A01.047"])]
WAIT_LIMIT = 10  # seconds for what must come; a slow machine never needs them all
ENTER = b"\r"    # what the Enter key sends; in line mode the terminal turns it into LF
CURSOR_ESCAPES = re.compile(rb"\x1b\[\?25[lh]")  # Wine's console hides and shows the cursor


def screen_text(output: bytes) -> bytes:
    """What a terminal shows of `output`, less the cursor escapes."""
    return CURSOR_ESCAPES.sub(b"", output)


def enter_echo() -> bytes:
    """What the terminal gets after Enter: a Windows console echoes it as a line end."""
    return b"\r\n" if windows_program() else b""


def read_until(fd: int, wanted: bytes, limit: float) -> bytes:
    """Reads from `fd` until the screen text shows `wanted`, the other side has closed, or
    `limit` s; returns the screen text."""
    deadline = time.monotonic() + limit
    got = b""
    while wanted not in screen_text(got):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: no process has the terminal open any more
            break
        if not chunk:
            break
        got += chunk
    return screen_text(got)


def enter_arrives_as_cr(master: int) -> bool:
    """Whether the terminal passes Enter on as CR (no ICRNL), as Wine's console sets it."""
    return not termios.tcgetattr(master)[0] & termios.ICRNL


def press_enter(test, master: int) -> None:
    """Sends Enter to the terminal, once. Under Wine, only once its console has taken the
    terminal out of line mode (see above)."""
    if windows_program():
        test.assertTrue(wait_for(lambda: enter_arrives_as_cr(master), WAIT_LIMIT),
                        "the terminal still turns CR into LF: Wine's console never read it")
    os.write(master, ENTER)


def wait_for(condition, limit: float) -> bool:
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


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


def open_terminal():
    """A pseudo-terminal that passes the program's bytes unchanged (no LF to CR LF) and does
    not echo; input stays line by line, with Enter read as LF."""
    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


@contextlib.contextmanager
def on_terminal(paths):
    """Runs the program in the run's directory with a pseudo-terminal (open_terminal) as its
    standard input and output; yields the process and the terminal's other end, and ends and
    closes both afterwards."""
    master, slave = open_terminal()
    try:
        process = subprocess.Popen(command(), cwd=paths.cwd, stdin=slave, stdout=slave,
                                   stderr=subprocess.PIPE, start_new_session=True)
    except BaseException:
        os.close(master)
        raise
    finally:
        os.close(slave)
    try:
        yield process, master
    finally:
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stderr.close()
        os.close(master)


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
            self.assertEqual(read_until(master, shown, WAIT_LIMIT), shown)
            with self.assertRaises(subprocess.TimeoutExpired, msg="ended before Enter"):
                process.wait(timeout=1)
            press_enter(self, master)
            try:
                ended_with = process.wait(timeout=WAIT_LIMIT)
            except subprocess.TimeoutExpired:
                shown_after = read_until(master, b"\0", 0.5)
                self.fail(f"no end after Enter; the terminal showed {shown_after!r}, "
                          f"its modes {termios.tcgetattr(master)[:4]}")
            self.assertEqual(ended_with, status)
            # Nothing after, but the echo of Enter.
            self.assertEqual(read_until(master, b"\0", WAIT_LIMIT), enter_echo())
            if not under_launcher():  # a launcher may have its own say on standard error
                self.assertEqual(process.stderr.read(), b"")
            self.assertEqual(read_table(paths), table)

    def test_a_terminal_as_standard_output_alone_shows_each_line_before_the_wait(self):
        """Standard input is a pipe that stays open until the test closes it."""
        master, slave = open_terminal()
        stdin, close_to_end = os.pipe()
        with workspace(descriptor_file(RECORDS)) as paths:
            try:
                process = subprocess.Popen(command(), cwd=paths.cwd, stdin=stdin, stdout=slave,
                                           stderr=subprocess.PIPE, start_new_session=True)
            finally:
                os.close(slave)
                os.close(stdin)
            try:
                self.assertEqual(read_until(master, NORMAL_STDOUT, WAIT_LIMIT), NORMAL_STDOUT)
                with self.assertRaises(subprocess.TimeoutExpired, msg="ended before its input"):
                    process.wait(timeout=1)
                os.close(close_to_end)
                close_to_end = -1
                self.assertEqual(process.wait(timeout=WAIT_LIMIT), 0)
                self.assertEqual(read_until(master, b"\0", 0.5), b"")
                self.assertEqual(read_table(paths), tree_table(RECORDS))
            finally:
                if close_to_end >= 0:
                    os.close(close_to_end)
                if process.poll() is None:
                    process.kill()
                process.wait()
                process.stderr.close()
                os.close(master)

    def test_a_terminal_as_standard_input_alone_leaves_the_pipe_buffered(self):
        master, slave = open_terminal()
        with workspace(descriptor_file(RECORDS)) as paths:
            try:
                process = subprocess.Popen(command(), cwd=paths.cwd, stdin=slave,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           start_new_session=True)
            finally:
                os.close(slave)
            with process, contextlib.ExitStack() as cleanup:
                cleanup.callback(os.close, master)
                self.check_output_only_at_the_exit(paths, process,
                                                   lambda: press_enter(self, master))

    def test_a_pipe_gets_begin_and_end_only_at_the_exit(self):
        with workspace(descriptor_file(RECORDS)) as paths:
            stdin, enter = os.pipe()
            try:
                process = subprocess.Popen(command(), cwd=paths.cwd, stdin=stdin,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            finally:
                os.close(stdin)
            with process, contextlib.ExitStack() as cleanup:
                cleanup.callback(os.close, enter)
                self.check_output_only_at_the_exit(paths, process, lambda: os.write(enter, b"\n"))

    def check_output_only_at_the_exit(self, paths, process, send_enter):
        """Standard output is a pipe: nothing reaches it before the exit, which `send_enter`
        lets come."""
        table = tree_table(RECORDS)
        try:
            # The whole table is there once it is closed, which is after "Begin" and before
            # "End": from then on, output line by line would show them.
            self.assertTrue(wait_for(lambda: read_table(paths) == table, WAIT_LIMIT))
            self.assertFalse(select.select([process.stdout], [], [], 0.5)[0],
                             "standard output before the exit")
            send_enter()
            stdout, stderr, status = collect(process, WAIT_LIMIT)
        finally:
            if process.poll() is None:
                process.kill()
        result = RunResult(stdout, status, read_table(paths), stderr, command())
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
