"""Skips keyed on the feature that is their cause (features.Feature), each spelt one way:
"needs FEATURE: why" where the case cannot run without it, "not with FEATURE: why" where it
cannot run with it. The driver holds each such skip to the features of the run, and fails
one that does not match them (reason_contradicts)."""

import functools
import os
import re
import unittest
from typing import Optional

from desctree_testing import features, settings
from desctree_testing.features import Feature

_NEEDS, _NOT_WITH = "needs", "not with"


def needs_reason(feature: Feature, why: str) -> str:
    return f"{_NEEDS} {feature.value}: {why}"


def not_with_reason(feature: Feature, why: str) -> str:
    return f"{_NOT_WITH} {feature.value}: {why}"


def skip_without(feature: Feature, why: str) -> None:
    """Skips the running case, naming `why`, where the run lacks `feature`."""
    if not features.has(feature):
        raise unittest.SkipTest(needs_reason(feature, why))


def skip_with(feature: Feature, why: str) -> None:
    """Skips the running case, naming `why`, where the run has `feature`."""
    if features.has(feature):
        raise unittest.SkipTest(not_with_reason(feature, why))


def _checked_first(check):
    """A decorator for a case, or for each case of a class, that calls `check()` as the case
    starts."""
    def decorate(test):
        if isinstance(test, type):
            test.setUp = decorate(test.setUp)
            return test

        @functools.wraps(test)
        def checked(*args, **kwargs):
            check()
            return test(*args, **kwargs)
        return checked
    return decorate


def needs(feature: Feature, why: str):
    """Skips the decorated case (or class), naming `why`, where the run lacks `feature`."""
    return _checked_first(lambda: skip_without(feature, why))


def not_with(feature: Feature, why: str):
    """Skips the decorated case (or class), naming `why`, where the run has `feature`."""
    return _checked_first(lambda: skip_with(feature, why))


_KEYED = re.compile(rf"({_NEEDS}|{_NOT_WITH}) (.+?): ")
_BY_TEXT = {feature.value: feature for feature in Feature}


def reason_contradicts(reason: str) -> Optional[str]:
    """Where a skip's `reason` names a feature that the run has ("needs"), or lacks ("not
    with"), what is wrong; None for a skip that holds, or that names no feature."""
    keyed = _KEYED.match(reason)
    if keyed is None or keyed.group(2) not in _BY_TEXT:
        return None
    feature = _BY_TEXT[keyed.group(2)]
    if (keyed.group(1) == _NEEDS) == features.has(feature):
        have = "has" if features.has(feature) else "lacks"
        return f"skipped ({reason}), but the run {have} {feature.value}"
    return None


# Why a case that another process's Linux lock makes skips for the Windows program.
LINUX_LOCK = ("the lock is a Linux lock, which the Windows program's share modes do not meet; "
              "for the Windows program another Windows program holds the file")

# Why the fault cases skip where the build has no fault build (the Windows builds).
FAULT_CASE = "the calls fail through the fault injection"

needs_fault_program = needs(Feature.FAULT_PROGRAM, FAULT_CASE)


def _largest_file_valgrind_writes() -> int:
    """As it starts, valgrind writes files of its own, as large as the program's command line
    and auxiliary vector (the kernel's, which this process has too)."""
    with open("/proc/self/auxv", "rb") as auxv:
        return max(len(auxv.read()), len(os.fsencode(settings.current.program)) + 1)


def skip_file_size_limit_too_small_for_valgrind(test: unittest.TestCase, limit: int) -> None:
    """Skips the running test (or subtest) when a file-size limit of `limit` bytes, which
    holds for valgrind too, would stop valgrind from starting."""
    if features.has(Feature.VALGRIND) and limit < _largest_file_valgrind_writes():
        test.skipTest(not_with_reason(Feature.VALGRIND, f"a file-size limit of {limit} bytes "
                                      "stops the files that valgrind writes as it starts"))
