#!/usr/bin/env python3
"""End-to-end tests of desctree: each case runs the built program in a fresh directory.

usage: run_e2e.py --program PATH --drive-c DIR [--launcher CMD] [--addr2line PATH]
                  [--unprivileged-launcher CMD --unprivileged-drive-c DIR]
                  [--coverage-runs DIR] [unittest arguments]

--drive-c is the directory that the program was built to read as drive C:. --launcher
(e.g. "wine") is put before the program on every run; --addr2line (default: addr2line)
reads the program's debug information. When the tests run as root, the runs that need an
unprivileged user run as nobody, through --unprivileged-launcher with the drive C: that
--unprivileged-drive-c names, when given (Wine: nobody's own prefix); in a coverage build,
those runs write their counters into directories of their own under --coverage-runs. The
unittest arguments select modules (e.g. normal_run_test), classes or tests, and take
options such as -v or -k.
The cases share the one input path, so they run one after another.
"""

import argparse
import importlib
import os
import shlex
import sys
import unittest

from desctree_testing import driver
from desctree_testing import settings

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_MODULES = sorted(name[:-3] for name in os.listdir(HERE) if name.endswith("_test.py"))


def load_tests(loader, tests, pattern):
    suite = unittest.TestSuite()
    for name in TEST_MODULES:
        suite.addTests(loader.loadTestsFromModule(sys.modules[name]))
    return suite


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--program", required=True, help="the built desctree")
    parser.add_argument("--drive-c", required=True, help="the directory that stands for C:")
    parser.add_argument("--launcher", default="", help="command put before the program")
    parser.add_argument("--addr2line", default="addr2line", help="the target's addr2line")
    parser.add_argument("--unprivileged-launcher",
                        help="the launcher's command for the runs as nobody (Wine: nobody's prefix)")
    parser.add_argument("--unprivileged-drive-c", default="",
                        help="the directory that stands for C: in those runs")
    parser.add_argument("--coverage-runs", default="",
                        help="a coverage build: where those runs write their counters")
    options, unittest_args = parser.parse_known_args()
    if not os.path.isfile(options.program):
        parser.error(f"no program at {options.program}")
    unprivileged_launcher = (shlex.split(options.unprivileged_launcher)
                             if options.unprivileged_launcher is not None else None)
    settings.configure(options.program, options.drive_c, shlex.split(options.launcher),
                           options.addr2line, unprivileged_launcher, options.unprivileged_drive_c,
                           options.coverage_runs)

    this_module = sys.modules[__name__]
    for name in TEST_MODULES:  # so that unittest finds them by name, e.g. normal_run_test
        setattr(this_module, name, importlib.import_module(name))
    unittest.main(module=__name__, argv=[sys.argv[0], *unittest_args], testRunner=driver.SkipListingRunner)


if __name__ == "__main__":
    main()
