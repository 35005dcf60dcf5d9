"""Runs that meet another run: two started at the same moment in one directory, and a run
killed while it writes, then run again."""

import os
import signal
import sys
import time

import desctree_run
import fault_run
from descriptor_files import Record, descriptor_file, numbered_records, tree_table
from desctree_run import NORMAL_STDOUT, DesctreeTestCase, native_only, reason, workspace
from fault_run import cannot

PAIRS = 200
RECORDS = numbered_records(1000, 3)  # a table of about 100 KB: 800 writes of 128 bytes
INPUT = descriptor_file(RECORDS, full_fields=False)
TABLE = tree_table(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n" * 5000


def gate(read_end: int) -> list:
    """Command words that wait until every write end of the pipe is closed, then run the
    rest of the command line."""
    return ["bash", "-c", f'read -r -u {read_end} _; exec "$@"', "gate"]


class SimultaneousRuns(DesctreeTestCase):
    @native_only("hundreds of runs, timed against each other")
    def test_each_run_writes_the_whole_table_or_reports_it_in_use(self):
        outcomes = {NORMAL_STDOUT: 0, cannot("create", reason("in use")): 1}
        in_use = 0
        for pair in range(PAIRS):
            older = OLDER if pair % 2 else None
            with workspace(INPUT, older) as paths:
                read_end, write_end = os.pipe()
                try:
                    runs = [fault_run.start(paths, wrapper=gate(read_end), pass_fds=(read_end,))
                            for _ in range(2)]
                finally:
                    os.close(read_end)
                    os.close(write_end)  # both start now
                results = fault_run.finish_all(runs, paths)
            for result in results:
                with self.subTest(pair=pair, older_table=older is not None):
                    self.assertIn(result.stdout, outcomes, result.describe())
                    self.assertEqual(result.status, outcomes[result.stdout], result.describe())
                    self.assertEqual(result.stderr, b"", result.describe())
                    self.assertTable(result, TABLE)
            self.assertIn(0, [result.status for result in results], "neither run wrote")
            in_use += sum(result.status for result in results)
        print(f"\n{PAIRS} pairs: {in_use} runs found desctree.txt in use", file=sys.stderr)


def long_records(count: int) -> list:
    """Records whose fields fill the table's bounds, so that each line is 161 bytes."""
    return [Record(b"Heading %05d " % n + b"h" * 86, b"D%06d" % n,
                   [b"T%05d.%d." % (n, t) + b"9" * 41 for t in range(2)])
            for n in range(1, count + 1)]


class KilledRun(DesctreeTestCase):
    LONG_RECORDS = long_records(25000)  # 50,000 lines, about 8 MB

    @native_only("stops and kills the program's own process")
    def test_a_run_killed_while_writing_leaves_the_next_run_to_write_the_whole_table(self):
        table = tree_table(self.LONG_RECORDS)
        with workspace(descriptor_file(self.LONG_RECORDS, full_fields=False)) as paths:
            process = self.stop_while_writing(paths, len(table))
            partial_size = os.path.getsize(paths.table)
            with open(paths.table, "rb") as file:
                partial = file.read()
            process.kill()  # SIGKILL
            process.communicate()
            self.assertEqual(process.returncode, -signal.SIGKILL)
            self.assertEqual(partial_size % 128, 0)
            self.assertTrue(table.startswith(partial), "the partial table is not the table's start")

            result = fault_run.run_in(paths)
        self.assertRun(result, NORMAL_STDOUT, 0, table)

    def stop_while_writing(self, paths, table_size: int):
        """Starts the program and stops it (SIGSTOP) once desctree.txt has begun to grow and
        before it is whole; tries again when a run gets through first."""
        for _ in range(5):
            if os.path.exists(paths.table):
                os.remove(paths.table)
            process = fault_run.start(paths)
            deadline = time.monotonic() + desctree_run.RUN_TIMEOUT
            while process.poll() is None and time.monotonic() < deadline:
                try:
                    size = os.stat(paths.table).st_size
                except FileNotFoundError:
                    continue
                if size == 0:
                    continue
                os.kill(process.pid, signal.SIGSTOP)
                # Waits for the stop without reaping the process, which may have ended first.
                state = os.waitid(os.P_PID, process.pid, os.WSTOPPED | os.WEXITED | os.WNOWAIT)
                if state.si_code == os.CLD_STOPPED and os.path.getsize(paths.table) < table_size:
                    return process
                break
            process.kill()
            process.communicate()
        self.fail("no run could be stopped while it wrote desctree.txt")
