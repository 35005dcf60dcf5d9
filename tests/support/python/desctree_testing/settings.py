"""What the test driver was told: the program under test, its drive C:, the command words
that launch it, how the runs as nobody differ, and the test builds beside it. The driver
(driver.main) calls configure() once, from its options; only a test that makes its own
program under test (debug_files_test, from the published files) configures it again."""

import dataclasses
import os
from typing import Optional, Sequence


@dataclasses.dataclass
class _Settings:
    program: str = ""
    drive_c: str = ""
    launcher: Sequence[str] = ()
    addr2line: str = "addr2line"
    unprivileged_launcher: Optional[Sequence[str]] = None
    unprivileged_drive_c: str = ""
    coverage_runs: str = ""
    fault_program: str = ""
    sanitized: bool = False
    holder: str = ""


current = _Settings()


def configure(program: str, drive_c: str, launcher: Sequence[str] = (),
              addr2line: str = "addr2line",
              unprivileged_launcher: Optional[Sequence[str]] = None,
              unprivileged_drive_c: str = "", coverage_runs: str = "",
              fault_program: str = "", sanitized: bool = False, holder: str = "") -> None:
    """Names the program under test, the directory that stands for drive C:, the command
    words put before the program on every run (empty: none), and the addr2line that reads
    the program's debug information. A launcher that keeps a drive C: for each user (Wine's
    prefixes) has other words and another drive C: for the runs as nobody. A coverage build
    names the directory where each run as nobody, who cannot write the build tree's counter
    files, writes its counters into a directory of its own. `fault_program` is the test
    build with fault injection ("" when there is none); `sanitized` says that the programs
    are built with the sanitizers; `holder` is the Windows program that holds a file open
    for the tests of share modes ("" when there is none)."""
    current.program = os.path.abspath(program)
    current.drive_c = os.path.abspath(drive_c)
    current.launcher = tuple(launcher)
    current.addr2line = addr2line
    current.unprivileged_launcher = (tuple(unprivileged_launcher)
                                     if unprivileged_launcher is not None else None)
    current.unprivileged_drive_c = (os.path.abspath(unprivileged_drive_c)
                                    if unprivileged_drive_c else "")
    current.coverage_runs = os.path.abspath(coverage_runs) if coverage_runs else ""
    current.fault_program = os.path.abspath(fault_program) if fault_program else ""
    current.sanitized = sanitized
    current.holder = os.path.abspath(holder) if holder else ""


def program() -> str:
    return current.program


def under_valgrind() -> bool:
    """Whether the program runs under valgrind, whose tool then shares its process: the
    limits set for the program hold for valgrind too."""
    return bool(current.launcher) and os.path.basename(current.launcher[0]).startswith("valgrind")


def under_qemu() -> bool:
    """Whether the program runs under qemu's user-mode emulator (a cross build for another
    processor), whose own code and maps share the program's process and its limits."""
    return bool(current.launcher) and os.path.basename(current.launcher[0]).startswith("qemu-")


def standard_error_is_the_programs() -> bool:
    """Whether standard error holds only what the program writes: run as it is, or under a
    quiet valgrind, which writes there only the errors it finds. Wine has its own say."""
    return not current.launcher or (under_valgrind() and "--quiet" in current.launcher)


def addr2line() -> str:
    return current.addr2line


def fault_program() -> str:
    return current.fault_program


def sanitized() -> bool:
    return current.sanitized


def holder() -> str:
    return current.holder
