#!/usr/bin/env python3
"""The stack protector of the Windows build at work: a test build of desctree.exe whose scan is
followed by a planted stack buffer overflow (planted_stack_overflow.cpp) must end in the
run-time's failure, under a launcher such as Wine, and never write a table.

The run-time (libssp) writes its message to the console alone (CONOUT$), so the program runs on
a pseudo-terminal, which Wine makes its console; then it ends the process with an illegal
instruction, so its exit code is STATUS_ILLEGAL_INSTRUCTION, of which Wine passes on the low
byte. That status alone proves nothing: a return to an address that the overflow wrote ends the
same way under Wine. Wine's debugger is kept off: it would take seconds and write its report
onto the console.

usage: stack_protector_test.py --program PATH --drive-c DIR --launcher CMD [unittest arguments]
"""

import argparse
import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from desctree_testing import driver  # noqa: E402
from desctree_testing import settings  # noqa: E402
from console_test import WAIT_LIMIT, on_terminal, read_until  # noqa: E402
from desctree_testing.descriptor_files import Record, descriptor_file  # noqa: E402
from desctree_testing.assertions import DesctreeTestCase  # noqa: E402
from desctree_testing.expected import ABSENT, BEGIN  # noqa: E402
from desctree_testing.workspace import read_table, workspace  # noqa: E402

# A first heading of 48 bytes, which runs 32 bytes over the 16-byte buffer.
RECORDS = [Record(b"A heading of forty-eight bytes, past sixteen ..", b"D000001", [b"A01"])]
OLDER_TABLE = b"D000005\tA01.047\tAbdomen\r\n"
STATUS_ILLEGAL_INSTRUCTION = 0xC000001D
FAILURE_STATUS = STATUS_ILLEGAL_INSTRUCTION & 0xFF
FAILURE_MESSAGE = b"*** stack smashing detected ***:  terminated\r\n"


def without_debugger(launcher):
    """The launcher's words with Wine's debugger off, among the DLL overrides it sets."""
    words = [word + ";winedbg.exe=d" if word.startswith("WINEDLLOVERRIDES=") else word
             for word in launcher]
    return words if words != launcher else ["env", "WINEDLLOVERRIDES=winedbg.exe=d", *words]


class StackProtector(DesctreeTestCase):
    def test_overflow_ends_the_run_in_the_run_time_failure_before_any_table(self):
        cases = [("no older table", None, ABSENT), ("an older table", OLDER_TABLE, OLDER_TABLE)]
        for name, older_table, table in cases:
            with self.subTest(name):
                self.check_console_run(older_table, table)

    def check_console_run(self, older_table, table):
        with workspace(descriptor_file(RECORDS), older_table) as paths, \
                on_terminal(paths) as (process, master):
            shown = read_until(master, FAILURE_MESSAGE, WAIT_LIMIT)
            status = process.wait(timeout=WAIT_LIMIT)
            self.assertTrue(shown.startswith(BEGIN + FAILURE_MESSAGE), shown)
            self.assertEqual(status, FAILURE_STATUS, shown)
            self.assertEqual(read_table(paths), table)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--program", required=True, help="the test build with the overflow")
    parser.add_argument("--drive-c", required=True, help="the launcher's drive C:")
    parser.add_argument("--launcher", required=True, help="command put before the program")
    options, unittest_args = parser.parse_known_args()
    settings.configure(options.program, options.drive_c,
                           without_debugger(shlex.split(options.launcher)))
    unittest.main(argv=[sys.argv[0], *unittest_args], testRunner=driver.SkipListingRunner)


if __name__ == "__main__":
    main()
