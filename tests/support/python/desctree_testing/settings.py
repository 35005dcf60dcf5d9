"""What the test driver was told: the program under test, its drive C:, the command words
that launch it, how the runs as nobody differ, and the test builds beside it. The driver
(driver.main) builds them once from its command line (from_options) and installs them; they
are read as settings.current.NAME. A test that needs other settings for a while (a program
of its own) installs others with `replaced`."""

import argparse
import contextlib
import dataclasses
import os
import shlex
from typing import Iterator, Optional, Tuple


@dataclasses.dataclass(frozen=True)
class Settings:
    program: str = ""  # the program under test
    drive_c: str = ""  # the directory that the program reads as drive C:
    launcher: Tuple[str, ...] = ()  # command words put before the program on every run
    addr2line: str = "addr2line"  # reads the program's debug information
    # A launcher that keeps a drive C: for each user (Wine's prefixes) has other words and
    # another drive C: for the runs as nobody; None: the same words.
    unprivileged_launcher: Optional[Tuple[str, ...]] = None
    unprivileged_drive_c: str = ""
    # A coverage build: where each run as nobody, who cannot write the build tree's counter
    # files, writes its counters into a directory of its own.
    coverage_runs: str = ""
    fault_program: str = ""  # the test build with fault injection; "" where there is none
    sanitized: bool = False  # the programs are built with the sanitizers
    holder: str = ""  # the Windows program that holds a file open for the tests of share modes


def _absolute(path: str) -> str:
    return os.path.abspath(path) if path else ""


def from_options(options: argparse.Namespace) -> Settings:
    """The settings that the driver's options (driver.argument_parser) give."""
    unprivileged = options.unprivileged_launcher
    return Settings(
        program=_absolute(options.program or ""), drive_c=_absolute(options.drive_c),
        launcher=tuple(shlex.split(options.launcher)), addr2line=options.addr2line,
        unprivileged_launcher=tuple(shlex.split(unprivileged)) if unprivileged is not None
        else None,
        unprivileged_drive_c=_absolute(options.unprivileged_drive_c),
        coverage_runs=_absolute(options.coverage_runs),
        fault_program=_absolute(options.fault_program), sanitized=options.sanitized,
        holder=_absolute(options.holder))


current = Settings()


def install(settings: Settings) -> None:
    global current
    current = settings


@contextlib.contextmanager
def replaced(**changes) -> Iterator[Settings]:
    """The settings in force with `changes`, until the block is left."""
    saved = current
    install(dataclasses.replace(saved, **changes))
    try:
        yield current
    finally:
        install(saved)
