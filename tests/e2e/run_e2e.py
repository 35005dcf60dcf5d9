#!/usr/bin/env python3
"""End-to-end tests of desctree: each case runs the built program in a fresh directory.

usage: run_e2e.py --program PATH --drive-c DIR [--launcher CMD] [--addr2line PATH]
                  [--unprivileged-launcher CMD --unprivileged-drive-c DIR]
                  [--coverage-runs DIR] [--fault-program PATH [--sanitized]]
                  [--holder PATH] [unittest arguments]

The options are the driver's (desctree_testing/driver.py; --help lists them). The unittest
arguments select modules of this folder (e.g. normal_run_test), classes or tests, and take
options such as -v or -k; without a module named, all of them run. The cases share the one
input path, so they run one after another. Each module holds the cases of one behaviour; a
case that needs the test build with fault injection (--fault-program, the Linux builds) or
the Windows builds' hold_file program (--holder) skips without it.
"""

import os

from desctree_testing import driver

if __name__ == "__main__":
    driver.main(modules=driver.test_modules_in(os.path.dirname(os.path.abspath(__file__))),
                description=__doc__.splitlines()[0])
