"""The one driver of the Python test suites: parses the options that say what runs how,
builds the settings once from them, and runs the test modules named, or those of a folder,
with unittest's own arguments (-v, -k, names of modules, classes or cases) and a listing of
the skipped cases at the end. A skip that names a feature the run has (or lacks, for "not
with") fails the run (skips.reason_contradicts). tests/e2e/run_e2e.py and
tests/fault/run_faults.py call main() for the modules of their folders; every other test
module, run as a script, calls it for itself."""

import argparse
import importlib
import os
import sys
import types
import unittest
from typing import Callable, Optional, Sequence

from desctree_testing import settings, skips


class FeatureCheckedResult(unittest.TextTestResult):
    """A skip whose reason names a feature wrongly counts as a failure."""

    def addSkip(self, test, reason):
        wrong = skips.reason_contradicts(reason)
        if wrong is None:
            super().addSkip(test, reason)
            return
        try:
            raise AssertionError(wrong)
        except AssertionError:
            self.addFailure(test, sys.exc_info())


class SkipListingRunner(unittest.TextTestRunner):
    """Names every skipped case with its reason after the summary."""
    resultclass = FeatureCheckedResult

    def run(self, test):
        result = super().run(test)
        for case, reason in result.skipped:
            self.stream.writeln(f"skipped: {case.id()}: {reason}")
        return result


def argument_parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description, allow_abbrev=False)
    parser.add_argument("--program", help="the built program under test")
    parser.add_argument("--drive-c", default="",
                        help="the directory that the program reads as drive C:")
    parser.add_argument("--launcher", default="",
                        help="command words put before the program on every run (wine, valgrind)")
    parser.add_argument("--addr2line", default="addr2line",
                        help="the target's addr2line, which reads the program's debug information")
    parser.add_argument("--unprivileged-launcher",
                        help="when the tests run as root, the launcher's words for the runs as "
                             "nobody (Wine: nobody's own prefix)")
    parser.add_argument("--unprivileged-drive-c", default="",
                        help="the directory that stands for C: in the runs as nobody")
    parser.add_argument("--coverage-runs", default="",
                        help="a coverage build: where the runs as nobody write their counters")
    parser.add_argument("--fault-program", default="",
                        help="the test build with fault injection")
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are built with the sanitizers")
    parser.add_argument("--holder", default="",
                        help="the Windows builds' hold_file program, which holds a file open")
    return parser


def test_modules_in(folder: str) -> list:
    """The names of the test modules (*_test.py) in `folder`."""
    return sorted(name[:-3] for name in os.listdir(folder) if name.endswith("_test.py"))


def _modules_by_name(names: Sequence[str]) -> types.ModuleType:
    """A module that holds the test modules `names` by their names, so that unittest finds
    them (and their classes and cases) by name, and that loads them all when none is named."""
    suite_module = types.ModuleType("suite")
    for name in names:
        setattr(suite_module, name, importlib.import_module(name))

    def load_tests(loader, tests, pattern):
        suite = unittest.TestSuite()
        for name in names:
            suite.addTests(loader.loadTestsFromModule(getattr(suite_module, name)))
        return suite
    suite_module.load_tests = load_tests
    return suite_module


def main(*, modules: Optional[Sequence[str]] = None, description: str = "",
         add_arguments: Optional[Callable[[argparse.ArgumentParser], None]] = None,
         prepare: Optional[Callable[[argparse.Namespace], None]] = None,
         require_program: bool = True, options: Optional[argparse.Namespace] = None,
         verbosity: int = 1) -> None:
    """Runs test modules with the options of argument_parser(), those that `add_arguments`
    adds, and unittest's own; exits with unittest's status. `modules`: the names of the
    modules that may be named and that run when none is; None for the calling script's own
    module (__main__). `prepare(options)` checks or changes the options before the settings
    are built from them; `options`, a namespace that the module reads, takes them. Without
    `require_program` --program may be left out: the module runs no program, or makes one
    of its own (settings.replaced)."""
    parser = argument_parser(description or (__doc__ or "").splitlines()[0])
    if add_arguments is not None:
        add_arguments(parser)
    options, unittest_args = parser.parse_known_args(namespace=options)
    if prepare is not None:
        prepare(options)
    if options.program is None and require_program:
        parser.error("the program under test (--program) is needed")
    if options.program is not None and not os.path.isfile(options.program):
        parser.error(f"no program at {options.program}")
    settings.install(settings.from_options(options))
    # Imported once the settings hold: a module may skip a class on them.
    module = "__main__" if modules is None else _modules_by_name(modules)
    unittest.main(module=module, argv=[sys.argv[0], *unittest_args],
                  testRunner=SkipListingRunner, verbosity=verbosity)

