"""Runs as another user: root runs the cases that need the permission bits to hold as nobody."""

import os
import shutil
import stat
import tempfile
import unittest
from typing import Callable, Optional, Sequence

from desctree_testing import features, settings
from desctree_testing.features import Feature


NOBODY = 65534  # the user nobody and the group nogroup


def runs_as_nobody() -> bool:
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


def launcher_for_nobody() -> Sequence[str]:
    """The command words before the program in a run as nobody. Wine keeps a prefix for each
    user, so the Windows program runs as nobody through a launcher of nobody's own
    (--unprivileged-launcher); any other launcher (valgrind) keeps nothing of a user's, and
    runs as nobody with the same words. Skips the run where Wine has no launcher for nobody."""
    if settings.current.unprivileged_launcher is not None:
        return settings.current.unprivileged_launcher
    if features.has(Feature.WINE):
        raise unittest.SkipTest("Wine runs as nobody only in a prefix of nobody's own, and "
                                "none is given (--unprivileged-launcher)")
    return settings.current.launcher


def _launcher_files(launcher: Sequence[str]) -> list:
    """(path, owner bits) of the files that the launcher's words run or read: its command,
    looked up on PATH, the files that its other words name, and valgrind's tools with their
    preloaded libraries and suppressions."""
    if not launcher:
        return []
    files = []
    command = shutil.which(launcher[0])
    named = [command] + [word for word in launcher[1:] if os.path.isabs(word)]
    for path in filter(None, named):
        for each in (path, os.path.realpath(path), path + ".bin"):  # Debian's valgrind: .bin
            if os.path.isfile(each):
                files.append((each, stat.S_IRUSR | stat.S_IXUSR if os.access(each, os.X_OK)
                              else stat.S_IRUSR))
    if features.has(Feature.VALGRIND) and command:
        tools = os.environ.get("VALGRIND_LIB") or os.path.join(
            os.path.dirname(os.path.dirname(os.path.realpath(command))), "libexec", "valgrind")
        if os.path.isdir(tools):
            files += [(os.path.join(tools, name), stat.S_IRUSR) for name in os.listdir(tools)]
    return files


def unreachable_for_nobody(paths, launcher: Sequence[str] = ()) -> list:
    """What nobody could not reach of the program, the launcher's files, the current
    directory and the descriptor file: one of those files, or a folder above one of them."""
    needed = [(settings.current.program, stat.S_IRUSR | stat.S_IXUSR), *_launcher_files(launcher)]
    for path in [path for path, _ in needed] + [paths.input, paths.cwd]:
        folder = os.path.dirname(path)
        while folder != os.path.dirname(folder):
            needed.append((folder, stat.S_IXUSR))
            folder = os.path.dirname(folder)
    return sorted({path for path, bits in needed if not _nobody_may(path, bits)})


def counters_of_a_run_as_nobody() -> Optional[dict]:
    """In a coverage build, the environment in which a run as nobody writes its counters
    into a fresh directory of nobody's under coverage_runs, below which the counter files'
    own paths follow (GCOV_PREFIX; on Wine's drive Z:, which is /); otherwise None."""
    if not settings.current.coverage_runs:
        return None
    os.makedirs(settings.current.coverage_runs, exist_ok=True)
    run_counters = tempfile.mkdtemp(prefix="run-", dir=settings.current.coverage_runs)
    os.chown(run_counters, NOBODY, NOBODY)
    drive = "Z:" if features.has(Feature.WINE) else ""
    return dict(os.environ, GCOV_PREFIX=drive + run_counters)


def one_after_another(first: Callable[[], None], then: Optional[Callable[[], None]]):
    def both() -> None:
        first()
        if then is not None:
            then()
    return both
