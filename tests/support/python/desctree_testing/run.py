"""Runs the built desctree as a user would: in a fresh directory of its own, with the
descriptor file at the fixed path under drive C: and standard input and output redirected
(or on a terminal: see terminal.py). run_desctree runs it once in a fresh workspace;
start/finish (or running) run it in an existing one, for a test that steers the run while it
goes on. Every run ends through end(), which kills what is left, and closes its pipes."""

import contextlib
import dataclasses
import os
import select
import subprocess
import time
import unittest
from typing import Callable, ContextManager, Iterator, Mapping, Optional, Sequence

from desctree_testing import settings, timeouts
from desctree_testing.users import (become_nobody, counters_of_a_run_as_nobody, launcher_for_nobody,
                                    one_after_another, runs_as_nobody, unreachable_for_nobody)
from desctree_testing.workspace import DescriptorFile, Paths, read_table, workspace


def command(args: Sequence[str] = (), as_nobody: bool = False,
            program_copy: Optional[str] = None) -> list:
    """The command line that runs the program (or `program_copy`, a copy of it elsewhere)
    with `args` (as nobody: see run_desctree)."""
    nobody = as_nobody and runs_as_nobody()
    launcher = launcher_for_nobody() if nobody else settings.current.launcher
    return [*launcher, program_copy or settings.current.program, *args]


KEEP_OPEN = object()  # stdin: a pipe that stays open, unwritten, until the program has ended


@dataclasses.dataclass
class RunResult:
    stdout: bytes
    status: int
    table: Optional[bytes]  # desctree.txt after the run; None when there is none
    stderr: bytes
    command: list

    def describe(self) -> str:
        return (f"\n--- {' '.join(self.command)}\n"
                f"status {self.status}\n"
                f"stdout {self.stdout!r}\n"
                f"stderr {self.stderr[:2000]!r}\n"
                f"desctree.txt {excerpt(self.table)}")


def excerpt(table: Optional[bytes]) -> str:
    if table is None:
        return "absent"
    shown = repr(table[:400]) + (" ..." if len(table) > 400 else "")
    return f"{len(table)} bytes: {shown}"


PIPE_CAPACITY = 65536  # what a pipe holds before its writer has to wait (Linux)


def _stdin_for(stdin, stack: contextlib.ExitStack):
    """What Popen gets as stdin. Bytes go into a pipe whose writing end is then closed, so
    that the program finds them there with the end of the input after them."""
    if stdin is not KEEP_OPEN and not isinstance(stdin, bytes):
        return stdin
    read_end, write_end = os.pipe()
    stack.callback(os.close, read_end)
    if stdin is KEEP_OPEN:
        stack.callback(os.close, write_end)  # only once the program has ended
    else:
        if len(stdin) > PIPE_CAPACITY:
            raise ValueError("standard input longer than a pipe holds")
        os.write(write_end, stdin)
        os.close(write_end)
    return read_end


def collect(process: subprocess.Popen, timeout: float = timeouts.RUN):
    """Reads the process's stdout and stderr pipes until it has ended; returns what came and
    its status. It does not wait for the pipes to close, since processes that a launcher
    leaves running (Wine's services, say) may hold them open. Raises
    subprocess.TimeoutExpired, with what came until then, if it runs longer than `timeout`."""
    output = {process.stdout.fileno(): bytearray(), process.stderr.fileno(): bytearray()}
    open_fds = set(output)
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is None and not open_fds:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(max(0.0, deadline - time.monotonic()))
        ended = process.poll() is not None
        # Once it has ended, take only what the pipes already hold.
        _read_ready(output, open_fds, 0 if ended else 0.05)
        stdout, stderr = (bytes(data) for data in output.values())
        if ended:
            return stdout, stderr, process.returncode
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(process.args, timeout, stdout, stderr)


def _read_ready(output: dict, open_fds: set, wait: float) -> None:
    """Adds to `output` what the pipes in `open_fds` hold, waiting up to `wait` s for it."""
    while open_fds:
        ready = select.select(sorted(open_fds), [], [], wait)[0]
        if not ready:
            return
        for fd in ready:
            chunk = os.read(fd, PIPE_CAPACITY)
            if chunk:
                output[fd] += chunk
            else:
                open_fds.discard(fd)
        wait = 0


def start(paths: Paths, *, program: Optional[str] = None, args: Sequence[str] = (),
          command_words: Optional[Sequence[str]] = None, wrapper: Sequence[str] = (),
          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
          env: Optional[Mapping[str, str]] = None,
          preexec: Optional[Callable[[], None]] = None,
          new_session: bool = False) -> subprocess.Popen:
    """Starts the program (or `program`, a copy or another build of it) with `args` in
    `paths.cwd`, and returns the process; finish() or end() must follow. command_words: a
    whole command line in place of the program's (through the launcher's shell, say).
    stdin: as run_desctree takes it, or a terminal. stdout, stderr: a pipe (the default),
    or a file or terminal. env adds to the environment. new_session: the program runs in a
    session of its own, away from the test's terminal."""
    argv = [*wrapper, *(command_words or command(args, program_copy=program))]
    environment = dict(os.environ, **env) if env else None
    return _start(argv, paths.cwd, stdin=stdin, stdout=stdout, stderr=stderr,
                  env=environment, preexec=preexec, new_session=new_session)


def _start(argv: list, cwd: str, *, stdin, stdout, stderr, env, preexec,
           new_session: bool = False) -> subprocess.Popen:
    opened = contextlib.ExitStack()
    try:
        popen_stdin = _stdin_for(stdin, opened)
        process = subprocess.Popen(argv, cwd=cwd, stdin=popen_stdin, stdout=stdout,
                                   stderr=stderr, env=env, preexec_fn=preexec,
                                   start_new_session=new_session)
    except BaseException:
        opened.close()
        raise
    process.argv = argv
    process.opened = opened
    return process


def end(process: subprocess.Popen) -> None:
    """Ends a run from start(): kills it if it has not ended (stopped or not), waits for it,
    and closes its pipes and the standard input that start() made for it."""
    if process.poll() is None:
        process.kill()
    process.wait()
    for pipe in (process.stdin, process.stdout, process.stderr):
        if pipe is not None:
            pipe.close()
    process.opened.close()


@contextlib.contextmanager
def running(paths: Paths, **start_options) -> Iterator[subprocess.Popen]:
    """A run from start() while the block goes on; ended with end() when it is left."""
    process = start(paths, **start_options)
    try:
        yield process
    finally:
        end(process)


def finish_all(processes: Sequence[subprocess.Popen], paths: Paths,
               timeout: float = timeouts.RUN) -> list:
    """Collects each run from start() until it has ended and returns what each left;
    desctree.txt is read once all have ended. A run that does not end within `timeout`
    seconds is killed, with the others, and fails the test."""
    outputs = []
    for process in processes:
        try:
            outputs.append(collect(process, timeout))
        except subprocess.TimeoutExpired as late:
            for other in processes:
                end(other)
            raise AssertionError(f"no end within {timeout} s" + RunResult(
                late.stdout, process.returncode, read_table(paths), late.stderr,
                process.argv).describe()) from None
    for process in processes:
        end(process)
    table = read_table(paths)
    return [RunResult(stdout, status, table, stderr, process.argv)
            for process, (stdout, stderr, status) in zip(processes, outputs)]


def finish(process: subprocess.Popen, paths: Paths, timeout: float = timeouts.RUN) -> RunResult:
    """Collects a run from start() until it has ended, and returns what it left."""
    return finish_all([process], paths, timeout)[0]


def run_in(paths: Paths, *, timeout: float = timeouts.RUN, **start_options) -> RunResult:
    """One run (see start) in an existing workspace (workspace.workspace), which it leaves
    as it is."""
    return finish(start(paths, **start_options), paths, timeout)


def run_desctree(descriptor_file: DescriptorFile, *,
                 stdin=subprocess.DEVNULL,
                 args: Sequence[str] = (),
                 env: Optional[Mapping[str, str]] = None,
                 older_table: Optional[bytes] = None,
                 older_table_mode: Optional[int] = None,
                 preexec: Optional[Callable[[], None]] = None,
                 while_running: Optional[Callable[[Paths], ContextManager]] = None,
                 wrapper: Sequence[str] = (),
                 cwd_mode: Optional[int] = None,
                 free_pages: Optional[int] = None,
                 as_nobody: bool = False,
                 program_copy: Optional[str] = None,
                 timeout: float = timeouts.RUN) -> RunResult:
    """Runs the program once in a fresh directory and returns what it wrote.

    descriptor_file: see DescriptorFile. stdin: DEVNULL (the default), bytes given through a
    pipe, KEEP_OPEN, or a file object or descriptor. env adds to the environment. preexec
    runs in the child before the program starts (limits.py, closed descriptors, another
    user). while_running(paths) gives a context manager held for the whole run (a lock,
    say). wrapper: command words in front of the command line, e.g. a shell that runs
    "$@". cwd_mode: the permission bits of the
    current directory during the run. free_pages: the current directory is on a disk with
    that many pages of 4096 bytes free, once an older table is truncated. as_nobody: when
    the tests run as root, the program runs as nobody, in a current directory of nobody's own,
    who owns the older table too; under Wine, with its launcher and drive C: for nobody (see
    users.launcher_for_nobody). The run is skipped where nobody cannot reach the program,
    the launcher's files or the run's paths.
    program_copy: a copy of the program to run in its place. A run that does not end within
    `timeout` seconds is killed and fails the test.
    """
    nobody = as_nobody and runs_as_nobody()
    launcher = launcher_for_nobody() if nobody else settings.current.launcher
    environment = None
    with workspace(descriptor_file, older_table, older_table_mode, free_pages, nobody) as paths:
        if nobody:
            if unreachable := unreachable_for_nobody(paths, launcher):
                raise unittest.SkipTest("nobody cannot reach " + ", ".join(unreachable))
            preexec = one_after_another(become_nobody, preexec)
            environment = counters_of_a_run_as_nobody()
        if env:
            environment = dict(environment or os.environ, **env)
        with contextlib.ExitStack() as stack:
            if while_running is not None:
                stack.enter_context(while_running(paths))
            if cwd_mode is not None:
                os.chmod(paths.cwd, cwd_mode)
            process = _start([*wrapper, *command(args, nobody, program_copy)], paths.cwd,
                             stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=environment, preexec=preexec)
            return finish(process, paths, timeout)
