"""Skips keyed on why a case cannot run where the tests run: a case about what the Linux
program does with Linux's own calls, limits and texts is not one for the Windows program
(run under Wine), and one about the Windows program's own is not one for the Linux program;
a case that needs the test build with fault injection needs a build that has it; and a few
cases leave valgrind or qemu-user, which run inside the program's process, no room to
start."""

import functools
import os
import unittest

from desctree_testing import pe, settings
from desctree_testing.settings import under_qemu, under_valgrind


def _skip_when(applies, reason: str):
    def decorate(test):
        @functools.wraps(test)
        def run_unless_skipped(*args, **kwargs):
            if applies():
                raise unittest.SkipTest(reason)
            return test(*args, **kwargs)
        return run_unless_skipped
    return decorate


# Why a case that another process's Linux lock makes skips for the Windows program.
LINUX_LOCK = ("the lock is a Linux lock, which the Windows program's share modes do not meet; "
              "for the Windows program another Windows program holds the file")


def linux_program_only(why: str):
    """Skips the decorated test, naming `why`, when the program under test is the Windows
    program."""
    return _skip_when(pe.windows_program, "for the Linux program: " + why)


def windows_program_only(why: str):
    """Skips the decorated test, naming `why`, when the program under test is the Linux
    program."""
    return _skip_when(lambda: not pe.windows_program(), "for the Windows program: " + why)


def needs_fault_program(test):
    """Skips the decorated test where the build has no test build with fault injection
    (the Windows builds; a driver given no --fault-program)."""
    return _skip_when(lambda: not settings.fault_program(),
                      "no test build with fault injection (--fault-program)")(test)


def not_under_valgrind(why: str):
    """Skips the decorated test, naming `why`, when the program runs under valgrind."""
    return _skip_when(under_valgrind, "valgrind cannot run this: " + why)


def not_under_qemu(why: str):
    """Skips the decorated test, naming `why`, when the program runs under qemu-user."""
    return _skip_when(under_qemu, "qemu-user cannot run this: " + why)


def _largest_file_valgrind_writes() -> int:
    """As it starts, valgrind writes files of its own, as large as the program's command line
    and auxiliary vector (the kernel's, which this process has too)."""
    with open("/proc/self/auxv", "rb") as auxv:
        return max(len(auxv.read()), len(os.fsencode(settings.current.program)) + 1)


def skip_file_size_limit_too_small_for_valgrind(test: unittest.TestCase, limit: int) -> None:
    """Skips the running test (or subtest) when a file-size limit of `limit` bytes, which
    holds for valgrind too, would stop valgrind from starting."""
    if under_valgrind() and limit < _largest_file_valgrind_writes():
        test.skipTest(f"valgrind cannot run this: a file-size limit of {limit} bytes stops "
                      f"the files that valgrind writes as it starts")
