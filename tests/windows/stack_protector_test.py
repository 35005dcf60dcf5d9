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
import shlex

from desctree_testing import driver, timeouts
from desctree_testing.descriptor_files import OLDER_TABLE, Record, descriptor_file
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, BEGIN
from desctree_testing.terminal import on_terminal, read_until
from desctree_testing.workspace import read_table, workspace

# A first heading of 48 bytes, which runs 32 bytes over the 16-byte buffer.
RECORDS = [Record(b"A heading of forty-eight bytes, past sixteen ..", b"D000001", [b"A01"])]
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
            shown = read_until(master, FAILURE_MESSAGE, timeouts.WAIT)
            status = process.wait(timeout=timeouts.WAIT)
            self.assertTrue(shown.startswith(BEGIN + FAILURE_MESSAGE), shown)
            self.assertEqual(status, FAILURE_STATUS, shown)
            self.assertEqual(read_table(paths), table)


def debugger_off(options: argparse.Namespace) -> None:
    options.launcher = shlex.join(without_debugger(shlex.split(options.launcher)))


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], prepare=debugger_off)
