"""What the fault tests share beyond desctree_run: the test build with fault injection, and
runs that a test steers while they go on.

run_faults.py calls configure() once, after settings.configure().
"""

import dataclasses
import os
import subprocess
from typing import Callable, Mapping, Optional, Sequence

from desctree_testing import run
from desctree_testing import settings
from desctree_testing import workspace
from desctree_testing.run import RunResult
from desctree_testing.workspace import Paths


@dataclasses.dataclass
class _Settings:
    fault_program: str = ""
    sanitized: bool = False


_settings = _Settings()


def configure(fault_program: str, sanitized: bool) -> None:
    """Names the test build with fault injection ("" when there is none) and says whether
    the programs are built with the sanitizers."""
    _settings.fault_program = os.path.abspath(fault_program) if fault_program else ""
    _settings.sanitized = sanitized


def fault_program() -> str:
    return _settings.fault_program


def sanitized() -> bool:
    return _settings.sanitized


# --- Runs that the test steers -------------------------------------------------------------

def command_for(program: str) -> list:
    """run.command() with `program` in place of the program under test."""
    words = run.command()
    words[words.index(settings.program())] = program
    return words


def start(paths: Paths, *, program: Optional[str] = None, env: Optional[Mapping] = None,
          preexec: Optional[Callable[[], None]] = None, wrapper=(),
          pass_fds=(), stdin=subprocess.DEVNULL) -> subprocess.Popen:
    """Starts the program (or `program`) in `paths.cwd`, with standard input empty (or
    `stdin`, a file) and standard output and error piped; `env` adds to the environment."""
    argv = [*wrapper, *(command_for(program) if program else run.command())]
    environment = dict(os.environ, **env) if env else None
    process = subprocess.Popen(argv, cwd=paths.cwd, stdin=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=environment, preexec_fn=preexec, pass_fds=pass_fds)
    process.argv = argv
    return process


def finish_all(processes: Sequence[subprocess.Popen], paths: Paths) -> list:
    """Waits for runs from start() to end and returns what each left; desctree.txt is read
    once all have ended."""
    outputs = []
    for process in processes:
        try:
            outputs.append(process.communicate(timeout=run.RUN_TIMEOUT))
        except subprocess.TimeoutExpired:
            for other in processes:
                other.kill()
            stdout, stderr = process.communicate()
            raise AssertionError(f"no end within {run.RUN_TIMEOUT} s" + RunResult(
                stdout, process.returncode, workspace.read_table(paths), stderr,
                process.argv).describe()) from None
    table = workspace.read_table(paths)
    return [RunResult(stdout, process.returncode, table, stderr, process.argv)
            for process, (stdout, stderr) in zip(processes, outputs)]


def finish(process: subprocess.Popen, paths: Paths) -> RunResult:
    """Waits for a run from start() to end and returns what it left."""
    return finish_all([process], paths)[0]


def run_in(paths: Paths, **start_options) -> RunResult:
    """One run in an existing workspace (workspace.workspace), which it leaves as it is."""
    return finish(start(paths, **start_options), paths)
