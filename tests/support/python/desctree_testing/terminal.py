"""Runs on a pseudo-terminal, as a console program runs in a terminal window: the program's
standard streams are the terminal, which the test reads and types into through its other end."""

import contextlib
import os
import re
import select
import subprocess
import termios
import time
from typing import Iterator, Tuple

from desctree_testing import run
from desctree_testing.workspace import Paths

CURSOR_ESCAPES = re.compile(rb"\x1b\[\?25[lh]")  # Wine's console hides and shows the cursor


def screen_text(output: bytes) -> bytes:
    """What a terminal shows of `output`, less the cursor escapes."""
    return CURSOR_ESCAPES.sub(b"", output)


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


def open_terminal() -> Tuple[int, int]:
    """A pseudo-terminal that passes the program's bytes unchanged (no LF to CR LF) and does
    not echo; input stays line by line, with Enter read as LF. Returns the test's end and
    the program's."""
    master, slave = os.openpty()
    attributes = termios.tcgetattr(slave)
    attributes[1] &= ~termios.OPOST
    attributes[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attributes)
    return master, slave


@contextlib.contextmanager
def on_terminal(paths: Paths, *, stdin=None, stdout=None, stderr=subprocess.PIPE,
                **start_options) -> Iterator[Tuple[subprocess.Popen, int]]:
    """Runs the program (run.start, with `start_options`) in a session of its own, with a
    fresh pseudo-terminal (open_terminal) as its standard input and output, or as only one
    of them where `stdin` or `stdout` is given; yields the process and the terminal's other
    end, and ends (run.end) and closes both afterwards."""
    master, slave = open_terminal()
    try:
        with contextlib.ExitStack() as started:
            started.callback(os.close, slave)  # the program has its own once it runs
            process = run.start(paths, stdin=slave if stdin is None else stdin,
                                stdout=slave if stdout is None else stdout, stderr=stderr,
                                new_session=True, **start_options)
    except BaseException:
        os.close(master)
        raise
    try:
        yield process, master
    finally:
        run.end(process)
        os.close(master)
