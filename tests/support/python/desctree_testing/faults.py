"""The test build with fault injection (tests/fault/fault_injection.cpp), as the tests drive
it: the DESCTREE_FAULT_* variables that say which calls fail and how, the log of the faults a
run met, runs with faults, and runs held at a call ("stop", "wait") for another process's
steps, with their own time limits."""

import dataclasses
import os
import signal
import subprocess
import tempfile
import unittest
from typing import List, Optional, Tuple

from desctree_testing import process_state, run, settings, timeouts
from desctree_testing.workspace import Paths

# The fault injection's settings, each an environment variable of the run.
AT = "DESCTREE_FAULT_AT"  # the calls that fail, "N" or "N:WHAT", comma-separated
FROM = "DESCTREE_FAULT_FROM"  # a persistent fault: every call from N on fails, "N[:ERRNO]"
CALLS = "DESCTREE_FAULT_CALLS"  # the calls counted, "read,write" say; all when unset
CONSOLE = "DESCTREE_FAULT_CONSOLE"  # "1": calls on descriptors 0 to 2 are counted too
LOG = "DESCTREE_FAULT_LOG"  # where each fault is recorded
REPLACEMENT = "DESCTREE_FAULT_REPLACEMENT"  # the file that a "replace" renames over the path
MADVISE = "DESCTREE_FAULT_MADVISE"  # the errno that every madvise fails with

WAKE_SIGNAL = signal.SIGUSR1  # what a run held by "wait" waits for


@dataclasses.dataclass(frozen=True)
class Fault:
    """One line of the log: the call, the path it was on ("stdin", "stdout", "stderr" for
    the console, "-" for realloc, the errno's name for madvise), and what was done."""
    call: str
    path: str
    what: str = ""

    @property
    def name(self) -> str:
        """The path's last part: "desctree.txt", "d2004.bin", "exe", "stdin"..."""
        return os.path.basename(self.path)


def log_line(fault: Fault) -> str:
    """The line that the fault injection writes for `fault`, its line end included."""
    return " ".join(part for part in (fault.call, fault.path, fault.what) if part) + "\n"


def parse_log(text: str) -> List[Fault]:
    """The faults of a log, in order. A path holds no space: the runs use none."""
    faults = []
    for line in text.splitlines():
        words = line.split(" ")
        if not 2 <= len(words) <= 3:
            raise AssertionError(f"a line of the fault log that is no fault: {line!r}")
        faults.append(Fault(*words))
    return faults


def read_log(path: str) -> List[Fault]:
    """The faults that the log at `path` records; none when there is no log."""
    try:
        with open(path, encoding="utf-8") as log:
            return parse_log(log.read())
    except FileNotFoundError:
        return []


def environment(*, at: Optional[str] = None, persistent_from: Optional[str] = None,
                calls: Optional[str] = None, console: bool = False, log: Optional[str] = None,
                replacement: Optional[str] = None, madvise: Optional[str] = None) -> dict:
    """The variables that set the fault injection up, those given only."""
    values = {AT: at, FROM: persistent_from, CALLS: calls, CONSOLE: "1" if console else None,
              LOG: log, REPLACEMENT: replacement, MADVISE: madvise}
    return {name: value for name, value in values.items() if value is not None}


def held_at(call: str, number: int, how: str) -> dict:
    """The variables that hold a run at its `number`th `call` (counted alone), before it is
    carried out: "stop" (SIGSTOP, until SIGCONT) or "wait" (for WAKE_SIGNAL)."""
    return environment(calls=call, at=f"{number}:{how}")


def fault_program() -> str:
    """The test build with fault injection; a case that needs it skips where there is none
    (see skips.needs_fault_program), so reaching here without it is a fault of the test."""
    if not settings.current.fault_program:
        raise AssertionError("no test build with fault injection (--fault-program)")
    return settings.current.fault_program


class FaultLog:
    """A folder for the logs of a test's runs with faults; each run gets a log of its own."""

    def __init__(self, test: unittest.TestCase):
        folder = tempfile.TemporaryDirectory(prefix="desctree-faults-")
        test.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.runs = 0

    def next_path(self) -> str:
        self.runs += 1
        return os.path.join(self.folder, f"run{self.runs}")


def run_with_faults(paths: Paths, log: FaultLog, **settings_and_options
                    ) -> Tuple[run.RunResult, List[Fault]]:
    """One run of the test build in `paths` with the fault settings of environment() and
    the options of run.run_in (env, stdin, preexec...); returns its result and the faults it
    met, in order."""
    names = ("at", "persistent_from", "calls", "console", "replacement", "madvise")
    fault_settings = {name: settings_and_options.pop(name) for name in names
                      if name in settings_and_options}
    log_path = log.next_path()
    env = {**settings_and_options.pop("env", {}),
           **environment(log=log_path, **fault_settings)}
    result = run.run_in(paths, program=fault_program(), env=env, **settings_and_options)
    return result, read_log(log_path)


def block_wake_signal() -> None:
    """In a run that waits: WAKE_SIGNAL stays pending from its start until the wait takes
    it (a signal mask that exec keeps)."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {WAKE_SIGNAL})


def start_held(test: unittest.TestCase, paths: Paths, call: str, number: int,
               how: str) -> subprocess.Popen:
    """The test build, held at its `number`th `call`; ended with the test if it is left."""
    process = run.start(paths, program=fault_program(), env=held_at(call, number, how),
                        preexec=block_wake_signal if how == "wait" else None)
    test.addCleanup(run.end, process)
    return process


def _changed_state(pid: int) -> Optional[os.waitid_result]:
    return os.waitid(os.P_PID, pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT | os.WNOHANG)


def stopped(process: subprocess.Popen, limit: float = timeouts.RUN) -> bool:
    """Waits until `process` has stopped itself or ended; tells whether it stopped. The stop
    is left for resume(), the end for run.finish(). Neither within `limit` seconds fails the
    test."""
    state = None

    def changed() -> bool:
        nonlocal state
        state = _changed_state(process.pid)
        return state is not None

    if not process_state.wait_for(changed, limit):
        raise AssertionError(f"the run neither stopped nor ended within {limit} s")
    return state.si_code == os.CLD_STOPPED


def resume(process: subprocess.Popen) -> None:
    """Lets a run that "stop" holds go on."""
    process.send_signal(signal.SIGCONT)


def wake(process: subprocess.Popen) -> None:
    """Lets a run that "wait" holds go on, or makes it go on without waiting if the signal
    comes first."""
    process.send_signal(WAKE_SIGNAL)
