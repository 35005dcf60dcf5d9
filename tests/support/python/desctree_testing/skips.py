"""Skips keyed on why a case cannot run where the tests run."""

import functools
import unittest

from desctree_testing.settings import under_launcher


def native_only(why: str):
    """Skips the decorated test, naming `why`, when the program runs under a launcher."""
    def decorate(test):
        @functools.wraps(test)
        def run_natively(*args, **kwargs):
            if under_launcher():
                raise unittest.SkipTest("not under a launcher: " + why)
            return test(*args, **kwargs)
        return run_natively
    return decorate
