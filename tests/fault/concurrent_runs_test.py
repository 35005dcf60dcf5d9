"""Runs that meet another run: two runs in one directory, their steps put in each order that
matters through the fault injection's "stop" and "wait", and a run killed while it writes,
then run again."""

import os
import signal
import subprocess

from desctree_testing import run
from desctree_testing.faults import resume, start_held, stopped, wake
from desctree_testing.descriptor_files import (OLDER_LINE, Record, descriptor_file,
                                              numbered_records, tree_table)
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.skips import needs_fault_program
from desctree_testing.expected import NORMAL_STDOUT, cannot_create, reason
from desctree_testing.workspace import workspace

RECORDS = numbered_records(1000, 3)  # a table of about 100 KB: 800 writes of 128 bytes
INPUT = descriptor_file(RECORDS, full_fields=False)
TABLE = tree_table(RECORDS)
OLDER = OLDER_LINE * 5000
IN_USE = cannot_create(reason("in use"))
BLOCK = 128  # the table's writes


def read(path: str) -> bytes:
    with open(path, "rb") as file:
        return file.read()


# Where the first run is stopped while the second opens desctree.txt, and what the table
# holds then: (call counted, its number, the table then for an older table or none).
ORDERS = {
    # the first holds the table's lock; its truncation comes next
    "before the first run's truncation": ("ftruncate", 1, lambda older: older or b""),
    # the first has truncated the table and written 399 blocks of it
    "after the first run's truncation": ("write", 400, lambda older: TABLE[:399 * BLOCK]),
}


@needs_fault_program
class SimultaneousRuns(DesctreeTestCase):
    def assertOutcome(self, result, wanted_stdout: bytes):
        """The run gave `wanted_stdout`: the whole table, status 0, or "in use", status 1."""
        self.assertIn(result.stdout, (NORMAL_STDOUT, IN_USE), result.describe())
        self.assertEqual(result.stdout, wanted_stdout, result.describe())
        self.assertEqual(result.status, 0 if wanted_stdout == NORMAL_STDOUT else 1,
                         result.describe())
        self.assertEqual(result.stderr, b"", result.describe())

    def assertStopped(self, process: subprocess.Popen, paths, which: str):
        if not stopped(process):
            self.fail(f"{which} ended unstopped" + run.finish(process, paths).describe())

    def assertBothWriteTheWholeTable(self, paths, second: subprocess.Popen):
        """With `second` stopped, a first run runs whole; then `second`, let go, ends too:
        each writes the whole table."""
        first_result = run.run_in(paths)
        self.assertOutcome(first_result, NORMAL_STDOUT)
        self.assertTable(first_result, TABLE)
        resume(second)
        second_result = run.finish(second, paths)
        self.assertOutcome(second_result, NORMAL_STDOUT)
        self.assertTable(second_result, TABLE)

    def test_the_second_run_opening_while_the_first_writes_finds_the_table_in_use(self):
        """The first run is stopped at a known call; the second, started with it but held
        before its open of desctree.txt, is then let go, ends, and leaves the table as the
        first had it; the first then writes the whole table."""
        for order, (call, number, table_then) in ORDERS.items():
            for older in (None, OLDER):
                with self.subTest(order=order, older_table=older is not None), \
                        workspace(INPUT, older) as paths:
                    first = start_held(self, paths, call, number, "stop")
                    # its opens: the descriptor file's, then desctree.txt's
                    second = start_held(self, paths, "open", 2, "wait")
                    self.assertStopped(first, paths, "the first run")
                    wake(second)
                    second_result = run.finish(second, paths)
                    self.assertOutcome(second_result, IN_USE)
                    self.assertEqual(second_result.table, table_then(older),
                                     "the second run changed the first run's table")
                    resume(first)
                    first_result = run.finish(first, paths)
                    self.assertOutcome(first_result, NORMAL_STDOUT)
                    self.assertTable(first_result, TABLE)

    def test_a_run_that_opened_before_another_wrote_takes_the_table_after_it(self):
        """The second run opens desctree.txt and is stopped before its lock; the first runs
        whole, and the second then locks, truncates and writes the whole table too."""
        for older in (None, OLDER):
            with self.subTest(older_table=older is not None), workspace(INPUT, older) as paths:
                # its locks: the descriptor file's, then desctree.txt's
                second = start_held(self, paths, "fcntl", 2, "stop")
                self.assertStopped(second, paths, "the second run")
                self.assertBothWriteTheWholeTable(paths, second)

    def test_a_run_that_finds_the_table_made_between_its_two_opens_writes_into_it(self):
        """The second run finds no desctree.txt and is stopped before it makes it; the first
        makes it and runs whole; the second's making then fails, and it opens the table the
        first made and writes the whole table into it."""
        with workspace(INPUT) as paths:
            # its opens: the descriptor file's, desctree.txt's (not there), then its making
            second = start_held(self, paths, "open", 3, "stop")
            self.assertStopped(second, paths, "the second run")
            self.assertFalse(os.path.lexists(paths.table), "stopped after desctree.txt was made")
            self.assertBothWriteTheWholeTable(paths, second)

    def test_a_run_that_made_the_table_and_finds_it_in_use_leaves_it_to_the_other(self):
        """The first run makes desctree.txt and is stopped before its lock; the second opens
        the table the first made, locks it and is stopped part-way through its writing; the
        first, let go, finds the table in use and must leave it, though it made it; the
        second, let go, writes the whole table."""
        with workspace(INPUT) as paths:
            # its locks: the descriptor file's, then desctree.txt's
            first = start_held(self, paths, "fcntl", 2, "stop")
            self.assertStopped(first, paths, "the first run")
            self.assertEqual(read(paths.table), b"", "the first run has not made desctree.txt")
            second = start_held(self, paths, "write", 400, "stop")
            self.assertStopped(second, paths, "the second run")
            resume(first)
            first_result = run.finish(first, paths)
            self.assertOutcome(first_result, IN_USE)
            self.assertEqual(first_result.table, TABLE[:399 * BLOCK],
                             "the first run changed the second run's table")
            resume(second)
            second_result = run.finish(second, paths)
            self.assertOutcome(second_result, NORMAL_STDOUT)
            self.assertTable(second_result, TABLE)


def long_records(count: int) -> list:
    """Records whose fields fill the table's bounds, so that each line is 161 bytes."""
    return [Record(b"Heading %05d " % n + b"h" * 86, b"D%06d" % n,
                   [b"T%05d.%d." % (n, t) + b"9" * 41 for t in range(2)])
            for n in range(1, count + 1)]


@needs_fault_program
class KilledRun(DesctreeTestCase):
    LONG_RECORDS = long_records(25000)  # 50,000 lines, about 8 MB
    STOPPED_AT_WRITE = 1000  # of about 63,000

    def test_a_run_killed_while_writing_leaves_the_next_run_to_write_the_whole_table(self):
        table = tree_table(self.LONG_RECORDS)
        with workspace(descriptor_file(self.LONG_RECORDS, full_fields=False)) as paths:
            process = start_held(self, paths, "write", self.STOPPED_AT_WRITE, "stop")
            self.assertTrue(stopped(process), "the run ended before its write was reached")
            partial_size = os.path.getsize(paths.table)
            partial = read(paths.table)
            run.end(process)  # SIGKILL
            self.assertEqual(process.returncode, -signal.SIGKILL)
            self.assertEqual(partial_size % 128, 0)
            self.assertEqual(partial_size, (self.STOPPED_AT_WRITE - 1) * BLOCK)
            self.assertTrue(table.startswith(partial), "the partial table is not the table's start")

            result = run.run_in(paths)
        self.assertRun(result, NORMAL_STDOUT, 0, table)
