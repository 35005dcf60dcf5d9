#!/usr/bin/env python3
"""End-to-end tests of desctree: each case runs the built program in a fresh directory.

usage: run_e2e.py --program PATH --drive-c DIR [--launcher CMD] [--addr2line PATH]
                  [unittest arguments]

--drive-c is the directory that the program was built to read as drive C:. --launcher
(e.g. "wine") is put before the program on every run; --addr2line (default: addr2line)
reads the program's debug information. The unittest arguments select
modules (e.g. normal_run_test), classes or tests, and take options such as -v or -k.
The cases share the one input path, so they run one after another.
"""

import argparse
import importlib
import os
import shlex
import sys
import unittest

import desctree_run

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
    options, unittest_args = parser.parse_known_args()
    if not os.path.isfile(options.program):
        parser.error(f"no program at {options.program}")
    desctree_run.configure(options.program, options.drive_c, shlex.split(options.launcher),
                           options.addr2line)

    this_module = sys.modules[__name__]
    for name in TEST_MODULES:  # so that unittest finds them by name, e.g. normal_run_test
        setattr(this_module, name, importlib.import_module(name))
    unittest.main(module=__name__, argv=[sys.argv[0], *unittest_args], testRunner=desctree_run.SkipListingRunner)


if __name__ == "__main__":
    main()
