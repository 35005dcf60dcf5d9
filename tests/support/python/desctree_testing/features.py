"""What the program under test, its launcher, its build and the host have that some cases
need, learnt once from the settings (which the driver builds from its command line) and the
host. Each skip names the feature that is its cause (skips.py), and the driver fails a run
whose skip names a feature wrongly, so that a skip cannot hide a case that could run."""

import enum
import functools
import os
import pathlib
import sys
from desctree_testing import pe, settings


class Feature(enum.Enum):
    """Each feature, as a skip's reason names it (no ": " in these texts)."""
    LINUX_PROGRAM = "the Linux program"
    WINDOWS_PROGRAM = "the Windows program"
    WINE = "Wine"
    # Under the 32-bit program's Wine, a Wine server is started in the run's own process,
    # and so gets the limits set for the run.
    WINE_SERVER_IN_THE_RUN = "a Wine server started inside the run"
    VALGRIND = "valgrind"
    # qemu's user-mode emulator runs a cross build (arm64) in the program's own process.
    QEMU = "qemu-user"
    SANITIZERS = "the sanitizers"
    ROOT = "root"
    FAULT_PROGRAM = "the test build with fault injection (--fault-program)"
    HOLDER = "the program that holds a file open (--holder)"
    REAL_DATA = "the real descriptor files"


# The published files, beside the project's folder, when they are there.
REAL_DATA_FOLDER = pathlib.Path(__file__).resolve().parents[5] / "shared" / "realdata"


def _launcher_is(name: str, launcher) -> bool:
    return bool(launcher) and os.path.basename(launcher[0]).startswith(name)


def _program_format(current: settings.Settings) -> str:
    return pe.format_of(current.program) if current.program else ""


def _under_wine(current: settings.Settings) -> bool:
    # A Windows program on Linux runs under Wine, whichever script starts it.
    return _program_format(current) not in ("", "ELF") and sys.platform == "linux"


# How each feature is learnt from the settings and the host.
_LEARNT_BY = {
    Feature.LINUX_PROGRAM: lambda current: _program_format(current) == "ELF",
    Feature.WINDOWS_PROGRAM: lambda current: _program_format(current) not in ("", "ELF"),
    Feature.WINE: _under_wine,
    Feature.WINE_SERVER_IN_THE_RUN:
        lambda current: _under_wine(current) and _program_format(current) == "PE32",
    Feature.VALGRIND: lambda current: _launcher_is("valgrind", current.launcher),
    Feature.QEMU: lambda current: _launcher_is("qemu-", current.launcher),
    Feature.SANITIZERS: lambda current: current.sanitized,
    Feature.ROOT: lambda current: os.geteuid() == 0,
    Feature.FAULT_PROGRAM: lambda current: bool(current.fault_program),
    Feature.HOLDER: lambda current: bool(current.holder),
    Feature.REAL_DATA: lambda current: REAL_DATA_FOLDER.is_dir(),
}


@functools.lru_cache(maxsize=None)
def _learnt(current: settings.Settings, feature: Feature) -> bool:
    return bool(_LEARNT_BY[feature](current))


def has(feature: Feature) -> bool:
    """Whether the run with the settings in force has `feature`; learnt once for them."""
    return _learnt(settings.current, feature)


def standard_error_is_the_programs() -> bool:
    """Whether standard error holds only what the program writes: run as it is, or under a
    quiet valgrind, which writes there only the errors it finds. Wine has its own say."""
    launcher = settings.current.launcher
    return not launcher or (has(Feature.VALGRIND) and "--quiet" in launcher)
