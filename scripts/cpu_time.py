#!/usr/bin/env python3
"""Runs a command and prints how long it took and how much processor time it used, with
every process it started: those it waited for and those left running on their own (Wine's
server and services), which become this script's children when their parents end.

usage: cpu_time.py LABEL COMMAND [ARGUMENT...]

Prints "LABEL: WALL s (CPU: USER s user, SYSTEM s system)" once the command and all its
processes have ended, and exits with the command's status. The processor time holds on a
busy machine too, where the wall time grows: compare stages by it.
"""

import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36
LINGER_SECONDS = 60  # how long processes left by the command may take to end


def become_subreaper() -> None:
    """Orphans among the command's processes become this process's children."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"cpu_time: prctl: {os.strerror(ctypes.get_errno())}")


def exit_status(wait_status: int) -> int:
    if os.WIFSIGNALED(wait_status):
        return 128 + os.WTERMSIG(wait_status)
    return os.WEXITSTATUS(wait_status)


def main() -> int:
    if len(sys.argv) < 3:
        sys.exit(__doc__.split("\n\n")[1])
    label, command = sys.argv[1], sys.argv[2:]
    become_subreaper()
    started = time.monotonic()
    # Ctrl-C ends the command, which then ends this, with the command's status.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    main_pid = os.posix_spawnp(command[0], command, os.environ, setsigdef=(signal.SIGINT,))
    user = system = 0.0
    status = None
    deadline = None
    while True:
        try:
            pid, wait_status, usage = os.wait4(-1, os.WNOHANG if deadline else 0)
        except ChildProcessError:
            break  # no process of the command is left
        if pid == 0:
            if time.monotonic() > deadline:
                print(f"{label}: processes of the command still run after it ended; "
                      f"their time is not counted", file=sys.stderr)
                break
            time.sleep(0.05)
            continue
        user += usage.ru_utime
        system += usage.ru_stime
        if pid == main_pid:
            status = exit_status(wait_status)
            deadline = time.monotonic() + LINGER_SECONDS
    print(f"{label}: {time.monotonic() - started:.1f} s "
          f"(CPU: {user:.1f} s user, {system:.1f} s system)", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
