"""Runs as another user: root runs the cases that need the permission bits to hold as nobody."""

import os
import stat
import tempfile
from typing import Callable, Optional

from desctree_testing import pe, settings
from desctree_testing.settings import program


NOBODY = 65534  # the user nobody and the group nogroup


def _runs_as_nobody() -> bool:
    """Root may read and write whatever the permission bits say, so the runs that need the
    bits to hold run as nobody then; any other user is unprivileged already."""
    return os.geteuid() == 0


def become_nobody() -> None:
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def _nobody_may(path: str, owner_bits: int) -> bool:
    """Whether nobody has the access that `owner_bits` (S_IRUSR, S_IXUSR) give an owner."""
    info = os.stat(path)
    shift = 0 if info.st_uid == NOBODY else 3 if info.st_gid == NOBODY else 6
    bits = owner_bits >> shift
    return info.st_mode & bits == bits


def _unreachable_for_nobody(paths) -> list:
    """What nobody could not reach of the program, the current directory and the descriptor
    file: the program itself, or a folder above one of them."""
    needed = [(program(), stat.S_IRUSR | stat.S_IXUSR)]
    for path in (program(), paths.input, paths.cwd):
        folder = os.path.dirname(path)
        while folder != os.path.dirname(folder):
            needed.append((folder, stat.S_IXUSR))
            folder = os.path.dirname(folder)
    return sorted({path for path, bits in needed if not _nobody_may(path, bits)})


def _counters_of_a_run_as_nobody() -> Optional[dict]:
    """In a coverage build, the environment in which a run as nobody writes its counters
    into a fresh directory of nobody's under coverage_runs, below which the counter files'
    own paths follow (GCOV_PREFIX; on Wine's drive Z:, which is /); otherwise None."""
    if not settings.current.coverage_runs:
        return None
    os.makedirs(settings.current.coverage_runs, exist_ok=True)
    run_counters = tempfile.mkdtemp(prefix="run-", dir=settings.current.coverage_runs)
    os.chown(run_counters, NOBODY, NOBODY)
    drive = "Z:" if pe.windows_program() else ""
    return dict(os.environ, GCOV_PREFIX=drive + run_counters)


def _one_after_another(first: Callable[[], None], then: Optional[Callable[[], None]]):
    def both() -> None:
        first()
        if then is not None:
            then()
    return both
