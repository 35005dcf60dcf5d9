"""The one driver of the Python test suites: parses the options that say what runs how,
configures the settings once from them, and runs the test modules named, or those of a
folder, with unittest's own arguments (-v, -k, names of modules, classes or cases) and a
listing of the skipped cases at the end. tests/e2e/run_e2e.py and tests/fault/run_faults.py
call main() for the modules of their folders; a test module run as a script (the Windows
ones, debug_files_test) calls it for itself."""

import argparse
import importlib
import os
import shlex
import sys
import types
import unittest
from typing import Callable, Optional, Sequence

from desctree_testing import settings


class SkipListingRunner(unittest.TextTestRunner):
    """Names every skipped case with its reason after the summary."""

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


def configure(options: argparse.Namespace) -> None:
    """Configures the settings from the parsed options."""
    unprivileged_launcher = (shlex.split(options.unprivileged_launcher)
                             if options.unprivileged_launcher is not None else None)
    settings.configure(options.program, options.drive_c, shlex.split(options.launcher),
                       options.addr2line, unprivileged_launcher, options.unprivileged_drive_c,
                       options.coverage_runs, options.fault_program, options.sanitized,
                       options.holder)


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
         require_program: bool = True, verbosity: int = 1) -> None:
    """Runs test modules with the options of argument_parser(), those that `add_arguments`
    adds, and unittest's own; exits with unittest's status. `modules`: the names of the
    modules that may be named and that run when none is; None for the calling script's own
    module (__main__). `prepare(options)` checks or changes the options before the settings
    are configured from them. Without `require_program` --program may be left out: the
    module configures the settings for a program of its own."""
    parser = argument_parser(description or (__doc__ or "").splitlines()[0])
    if add_arguments is not None:
        add_arguments(parser)
    options, unittest_args = parser.parse_known_args()
    if prepare is not None:
        prepare(options)
    if options.program is None and require_program:
        parser.error("the program under test (--program) is needed")
    if options.program is not None:
        if not os.path.isfile(options.program):
            parser.error(f"no program at {options.program}")
        configure(options)
    # Imported once the settings hold: a module may skip a class on them.
    module = "__main__" if modules is None else _modules_by_name(modules)
    unittest.main(module=module, argv=[sys.argv[0], *unittest_args],
                  testRunner=SkipListingRunner, verbosity=verbosity)

