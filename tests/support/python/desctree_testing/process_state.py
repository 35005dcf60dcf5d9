"""Where a process of the tests waits, as /proc shows it: for a test that must act only once
the program waits for its input, in place of a fixed sleep."""

import contextlib
import functools
import glob
import os
import threading
import time

from desctree_testing import timeouts


def wait_for(condition, limit: float) -> bool:
    """Whether `condition()` came true within `limit` seconds, asked every 10 ms."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def _state_in(stat_text: str) -> str:
    """The state letter ("R", "S", "T"...) of a /proc/.../stat line; the command's name
    before it, in brackets, may hold anything."""
    return stat_text.rsplit(")", 1)[1].split()[0]


def state(pid: int) -> str:
    """The state letter of process `pid`, as /proc/PID/stat gives it."""
    with open(f"/proc/{pid}/stat") as stat:
        return _state_in(stat.read())


def _sleeping_calls(pid: int):
    """For each thread of process `pid` that sleeps: the call it is in, as the words of
    /proc/PID/task/TID/syscall (the call's number, then its arguments), and the kernel
    function that it waits in (wchan)."""
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/stat") as stat, open(task + "/syscall") as syscall, \
                    open(task + "/wchan") as wchan:
                if _state_in(stat.read()) == "S":
                    yield syscall.read().split(), wchan.read()
        except (FileNotFoundError, ProcessLookupError):
            continue


@functools.lru_cache(maxsize=None)
def pipe_read() -> tuple:
    """How a read of a pipe looks in /proc on this machine (the call's number, its wchan):
    seen in a thread of this process that sleeps in a read of a pipe of its own."""
    read_end, write_end = os.pipe()
    reader = threading.Thread(target=os.read, args=(read_end, 1))
    reader.start()
    try:
        found = []
        wait_for(lambda: found.extend((call[0], wchan)
                                      for call, wchan in _sleeping_calls(os.getpid())
                                      if call[1:2] == [hex(read_end)]) or found, timeouts.WAIT)
        if not found:
            raise AssertionError("no thread of the test was seen in its read")
        return found[0]
    finally:
        os.write(write_end, b"x")
        reader.join()
        os.close(read_end)
        os.close(write_end)


def standard_input_descriptors(pid: int) -> set:
    """The descriptors of process `pid` that are its standard input (0 and its copies), as
    /proc gives them in a call's arguments."""
    folder = f"/proc/{pid}/fd"
    try:
        standard_input = os.readlink(folder + "/0")
    except FileNotFoundError:
        return set()
    found = set()
    for fd in os.listdir(folder):
        with contextlib.suppress(FileNotFoundError):
            if os.readlink(os.path.join(folder, fd)) == standard_input:
                found.add(hex(int(fd)))
    return found


def sleeps_reading_standard_input(pid: int) -> bool:
    """Whether a thread of process `pid` sleeps in a read of its standard input (or of a
    copy of it, as Wine reads a pipe): a call of read's number, or one that waits where a
    read of a pipe waits (a program of another word size has other call numbers)."""
    number, wchan_of_pipe_read = pipe_read()
    descriptors = standard_input_descriptors(pid)
    return any(call[1:2] and call[1] in descriptors and
               (call[0] == number or wchan == wchan_of_pipe_read)
               for call, wchan in _sleeping_calls(pid))
