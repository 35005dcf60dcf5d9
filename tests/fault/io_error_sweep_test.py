"""I/O-error sweep: the test build with fault injection runs the whole conversion once for
each file call it makes, failing call N = 1, 2, 3, ... with EIO, until a run meets no
failure. Every run must give the report for the call that failed and status 1, leave no
table with holes, and keep the older desctree.txt wherever the failure came before it was
truncated."""

import collections
import math
import os
import tempfile
import unittest

import fault_run
from descriptor_files import descriptor_file, numbered_records, tree_table
from desctree_run import ABSENT, NORMAL_STDOUT, DesctreeTestCase, TABLE_NAME, workspace
from fault_run import IO_ERROR, cannot

RECORDS = numbered_records(20, 2)
# Long lines that the scan ignores spread the input over several reads of the program's
# 256 KiB buffer, so that a read can fail part-way through the file.
IGNORED_LINE = b"MS = " + b"x" * 15000 + b"\r\n"
INPUT = b"".join(descriptor_file([record]) + IGNORED_LINE for record in RECORDS)
TABLE = tree_table(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n"
MAX_CALLS = 1000  # a sweep that finds more calls than this has lost its way

# What a failure of each call leaves: (action reported or None for none, table truncated).
INPUT_CALLS = {"open": ("open", False), "fcntl": ("open", False), "read": ("read", False),
               "close": (None, False)}  # everything was read before the close
TABLE_CALLS = {"open": ("create", False), "fstat": ("create", False),
               "fcntl": ("create", False), "ftruncate": ("create", False),
               "write": ("write", True), "close": ("write", True)}


def failed_call(log_path: str):
    """(call, "input" or "table") that the fault injection failed, or None when none."""
    try:
        with open(log_path) as log:
            call, path = log.read().split(None, 1)
    except FileNotFoundError:
        return None
    path = path.strip()
    if path == TABLE_NAME:
        return call, "table"
    if os.path.basename(path) == "d2004.bin":
        return call, "input"
    raise AssertionError(f"a failed call on a file the program should not use: {call} {path}")


class IoErrorSweep(DesctreeTestCase):
    def setUp(self):
        if not fault_run.fault_program():
            raise unittest.SkipTest("no test build with fault injection (--fault-program)")

    def test_every_failing_call_with_and_without_an_older_table(self):
        for name, older in (("no older table", None), ("an older table", OLDER)):
            with self.subTest(name):
                seen = self.sweep(older)
                self.assertGreaterEqual(seen["read", "input"], 3, "no read failed part-way")
                self.assertEqual(seen["write", "table"], math.ceil(len(TABLE) / 128))
                for call in INPUT_CALLS:
                    self.assertIn((call, "input"), seen)
                for call in TABLE_CALLS:
                    self.assertIn((call, "table"), seen)

    def sweep(self, older):
        """Runs with N = 1, 2, ... until no call fails; returns how often each call failed."""
        seen = collections.Counter()
        with tempfile.TemporaryDirectory(prefix="desctree-sweep-") as log_folder:
            for n in range(1, MAX_CALLS + 1):
                log_path = os.path.join(log_folder, f"call{n}")
                with workspace(INPUT, older) as paths:
                    result = fault_run.run_in(paths, program=fault_run.fault_program(),
                                              env={"DESCTREE_FAULT_AT": str(n),
                                                   "DESCTREE_FAULT_LOG": log_path})
                failure = failed_call(log_path)
                if failure is None:
                    self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
                    return seen
                seen[failure] += 1
                with self.subTest(n=n, failed=" on ".join(failure)):
                    self.check_failed_run(result, failure, older)
        self.fail(f"still failing calls after {MAX_CALLS} runs")

    def check_failed_run(self, result, failure, older):
        call, file = failure
        outcomes = INPUT_CALLS if file == "input" else TABLE_CALLS
        self.assertIn(call, outcomes, f"a {call} of the {file} that the sweep has no outcome for")
        action, truncated = outcomes[call]
        if action is None:
            self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
        else:
            self.assertRun(result, cannot(action, IO_ERROR), 1, ABSENT if truncated else older)
