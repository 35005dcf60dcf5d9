#!/usr/bin/env python3
"""Runs the fault tests against the built program.

    run_faults.py --program PATH --drive-c DIR [--fault-program PATH] [--launcher CMD]
                  [--sanitized] [MODULE ...] [unittest arguments]

MODULE names test modules in this folder (default: all of them). --fault-program is the
test build with fault injection, which the I/O-error sweep needs. --launcher puts command
words before every run (memcheck, say). --sanitized says that the program is built with the
sanitizers, under which an address-space limit cannot hold. The options are the driver's
(desctree_testing/driver.py).
"""

import os

from desctree_testing import driver

if __name__ == "__main__":
    driver.main(modules=driver.test_modules_in(os.path.dirname(os.path.abspath(__file__))),
                description=__doc__.splitlines()[0], verbosity=2)
