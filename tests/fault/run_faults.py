#!/usr/bin/env python3
"""Runs the fault tests against the built program.

    run_faults.py --program PATH --drive-c DIR [--fault-program PATH] [--launcher CMD]
                  [--sanitized] [MODULE ...]

MODULE names test modules in this folder (default: all of them). --fault-program is the
test build with fault injection, which the I/O-error sweep needs. --launcher puts command
words before every run (memcheck, say). --sanitized says that the program is built with
the address sanitizer, under which an address-space limit cannot hold.
"""

import argparse
import shlex
import sys
import unittest

from desctree_testing import driver
from desctree_testing import settings
from desctree_testing import fault_run

MODULES = ["fault_runs_test", "io_error_sweep_test", "concurrent_runs_test", "table_removal_test"]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--drive-c", required=True)
    parser.add_argument("--fault-program", default="")
    parser.add_argument("--launcher", default="")
    parser.add_argument("--sanitized", action="store_true")
    parser.add_argument("modules", nargs="*", default=MODULES)
    options = parser.parse_args()

    settings.configure(options.program, options.drive_c, shlex.split(options.launcher))
    fault_run.configure(options.fault_program, options.sanitized)
    suite = unittest.defaultTestLoader.loadTestsFromNames(options.modules)
    result = driver.SkipListingRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
