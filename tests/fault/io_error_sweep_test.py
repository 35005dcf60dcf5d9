"""I/O-error sweep: the test build with fault injection runs the whole conversion once for
each call it makes, failing call N = 1, 2, 3, ... with EIO, until a run meets no failure.
Every run must give the report for the call that failed and its status, leave no table with
holes, and keep the older desctree.txt wherever the failure came before it was truncated.

Some failures lead the program to calls that a run meets only after them: the removal of a
table whose writing failed (readlink, fstat, stat, unlink, close), the last try at the exact size
after a failed realloc, and the program's own name for the out-of-memory report (readlink).
The sweep fails those too, after the first failure, each in a run of its own; it does so
with an older table only, since what they leave does not depend on it. A persistent fault
(every call from N on failing) takes each of those paths with all its calls failing, with
and without an older table.

The other errnos are swept only over the calls where they mean something: EINTR over every
read and write, the console's included, since those are the calls that wait and so can be
interrupted (the program's opens are of regular files, its locks never wait, and Linux has
released a descriptor whatever close says); EINVAL, ENOLCK and EOPNOTSUPP over the locks,
which is how a file system without locks answers (any other call that gives them would be
a fault in the program)."""

import collections
import math
import os
import stat
import tempfile

from desctree_testing.descriptor_files import (OLDER_LINE, descriptor_file, numbered_records,
                                              tree_table)
from desctree_testing import faults, run
from desctree_testing.faults import Fault, FaultLog, fault_program, run_with_faults
from desctree_testing.skips import needs_fault_program
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, IO_ERROR, NORMAL_STDOUT, TABLE_NAME, cannot_create,
                                       cannot_open, cannot_read, cannot_write, out_of_memory)
from desctree_testing.workspace import workspace

RECORDS = numbered_records(20, 2)
# Long lines that the scan ignores spread the input over several reads of the program's
# 256 KiB buffer, so that a read can fail part-way through the file, and one of them runs
# past the buffer's end, so that it is gathered on the heap.
IGNORED_LINE = b"MS = " + b"x" * 15500 + b"\r\n"  # the buffer ends 7,369 bytes into one
INPUT = b"".join(descriptor_file([record]) + IGNORED_LINE for record in RECORDS)
TABLE = tree_table(RECORDS)
OLDER = OLDER_LINE
MAX_CALLS = 1000  # a sweep that finds more calls than this has lost its way

# What a failure of each call leaves: (the report for its reason or None for none, table
# truncated).
INPUT_CALLS = {"open": (cannot_open, False), "fcntl": (cannot_open, False),
               "read": (cannot_read, False),
               "close": (None, False)}  # everything was read before the close
TABLE_CALLS = {"open": (cannot_create, False), "fstat": (cannot_create, False),
               "fcntl": (cannot_create, False), "ftruncate": (cannot_create, False),
               "write": (cannot_write, True), "close": (cannot_write, True)}
# After a failed write or close of the table: the calls of its removal that keep it.
REMOVAL_CALLS = {("fstat", "table"), ("stat", "table"), ("unlink", "table")}


def calls_and_files(faults) -> list:
    """(call, file) of each fault met, in order; file is "input", "table", "console",
    "program" (its own file) or "memory"."""
    return [(fault.call, file_of(fault.call, fault.path)) for fault in faults]


def file_of(call: str, path: str) -> str:
    if os.path.basename(path) == TABLE_NAME:
        return "table"
    if os.path.basename(path) == "d2004.bin":
        return "input"
    if path in ("stdin", "stdout"):
        return "console"
    if call == "readlink" and path == "/proc/self/exe":
        return "program"
    if call == "realloc":
        return "memory"
    raise AssertionError(f"a failed call on a file the program should not use: {call} {path}")


@needs_fault_program
class FaultSweep(DesctreeTestCase):
    def setUp(self):
        self.log = FaultLog(self)

    def run_with_faults(self, older, descriptor=INPUT, **settings_and_options):
        """One run with the fault settings given (faults.environment); returns its result
        and the (call, file) of each fault it met."""
        with workspace(descriptor, older) as paths:
            result, faults = run_with_faults(paths, self.log, **settings_and_options)
        return result, calls_and_files(faults)


class IoErrorSweep(FaultSweep):
    def test_every_failing_call_with_and_without_an_older_table(self):
        for name, older in (("no older table", None), ("an older table", OLDER)):
            with self.subTest(name):
                seen = self.sweep(older, follow=older is not None)
                self.assertGreaterEqual(seen["read", "input"], 3, "no read failed part-way")
                self.assertEqual(seen["write", "table"], math.ceil(len(TABLE) / 128))
                for call in INPUT_CALLS:
                    self.assertIn((call, "input"), seen)
                for call in TABLE_CALLS:
                    self.assertIn((call, "table"), seen)
                self.assertIn(("realloc", "memory"), seen)
                if older is not None:
                    for call in (*REMOVAL_CALLS, ("readlink", "program")):
                        self.assertIn(call, seen)

    def sweep(self, older, before=(), partial=None, calls=MAX_CALLS, follow=True):
        """Runs with the calls `before` failing and N = 1, 2, ... after the last of them (at
        most `calls` of them), until call N never comes; returns how often each call failed.
        Where a failure leads to calls of its own, they are swept after it. `partial` is
        what a failed write or close of the table leaves in it before the removal. Without
        `follow`, no call after a failure is swept."""
        seen = collections.Counter()
        first = before[-1] + 1 if before else 1
        for n in range(first, first + calls):
            result, faults = self.run_with_faults(older, at=",".join(map(str, [*before, n])))
            if len(faults) <= len(before):  # call n never came: the run is over
                if not before:
                    self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
                return seen
            seen[faults[-1]] += 1
            if not before and faults[0] == ("write", "table"):
                partial = TABLE[:128 * (seen["write", "table"] - 1)]
            elif not before and faults[0] == ("close", "table"):
                partial = TABLE
            with self.subTest(at=[*before, n], failed=faults):
                self.check_failed_run(result, faults, older, partial)
            if follow and (later := self.calls_to_follow(faults, seen)):
                seen += self.sweep(older, (*before, n), partial, later)
        if calls == MAX_CALLS:
            self.fail(f"still failing calls after {MAX_CALLS} runs")
        return seen

    @staticmethod
    def calls_to_follow(faults, seen) -> int:
        """How many of the calls after the last failure are swept too: after a failed
        realloc its last try, and after both the program's name for the report; after the
        second write of the table and after its close, the removal."""
        memory = ("realloc", "memory")
        if faults == [memory]:
            return 1
        if faults == [memory, memory]:
            return MAX_CALLS
        if faults == [("write", "table")] and seen["write", "table"] == 2:
            return MAX_CALLS
        return MAX_CALLS if faults == [("close", "table")] else 0

    def check_failed_run(self, result, faults, older, partial):
        if len(faults) == 1:
            self.check_one_failure(result, *faults[0], older)
        elif faults[0] == ("realloc", "memory"):
            # Both tries failed; without its own file name the report names the program so.
            name = (b"desctree" if faults[-1] == ("readlink", "program")
                    else os.path.basename(fault_program()).encode())
            self.assertEqual(faults[1], ("realloc", "memory"), "no last try at the exact size")
            self.assertRun(result, out_of_memory(name), 1, older)
        elif faults[0][1] == "table" and faults[1] == ("readlink", "table"):
            # desctree.txt is no link to read: the file goes under that name.
            self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)
        elif faults[0][1] == "table" and faults[1] in REMOVAL_CALLS:
            self.assertRun(result, cannot_write(IO_ERROR, not_removed=IO_ERROR), 1, partial)
        elif faults[0][1] == "table" and faults[1] == ("close", "table"):
            self.assertRun(result, cannot_write(IO_ERROR), 1, ABSENT)  # removed before
        else:
            self.fail(f"the sweep has no outcome for the failures {faults}")

    def check_one_failure(self, result, call, file, older):
        if file == "memory":  # the last try, at the exact size, takes the room the line needs
            self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
            return
        outcomes = INPUT_CALLS if file == "input" else TABLE_CALLS
        self.assertIn(call, outcomes, f"a {call} of the {file} that the sweep has no outcome for")
        reported, truncated = outcomes[call]
        if reported is None:
            self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
        else:
            self.assertRun(result, reported(IO_ERROR), 1, ABSENT if truncated else older)


# What a run leaves when every call from its first failure on fails too, by that first
# failure: the report for its reason, and whether desctree.txt is the older table (or none),
# what was written of it, or, where the program made it, the empty file it could not remove.
OLDER_KEPT, WRITTEN, MADE_EMPTY = "the older table", "what was written", "made, empty"
PERSISTENT_OUTCOMES = {
    ("open", "input"): (cannot_open(IO_ERROR), OLDER_KEPT),
    ("fcntl", "input"): (cannot_open(IO_ERROR), OLDER_KEPT),
    ("read", "input"): (cannot_read(IO_ERROR), OLDER_KEPT),
    ("close", "input"): (cannot_create(IO_ERROR), OLDER_KEPT),  # the table's open fails next
    ("realloc", "memory"): (out_of_memory(b"desctree"), OLDER_KEPT),  # its own name unread
    ("open", "table"): (cannot_create(IO_ERROR), OLDER_KEPT),
    ("fstat", "table"): (cannot_create(IO_ERROR), MADE_EMPTY),
    ("fcntl", "table"): (cannot_create(IO_ERROR), MADE_EMPTY),
    ("ftruncate", "table"): (cannot_create(IO_ERROR), MADE_EMPTY),
    ("write", "table"): (cannot_write(IO_ERROR, not_removed=IO_ERROR), WRITTEN),
    ("close", "table"): (cannot_write(IO_ERROR, not_removed=IO_ERROR), WRITTEN),
}


class PersistentFaults(FaultSweep):
    def test_every_call_failing_from_each_call_on(self):
        """Call N and every call after it fail with EIO, for N = 1, 2, ... until a run meets
        no failure: the paths a failure leads to (the removal, the last try at the exact
        size, the program's own name) meet failures too, and the run must still give the
        first failure's report and leave what it says."""
        for name, older in (("no older table", None), ("an older table", OLDER)):
            with self.subTest(name):
                first_failures = self.sweep_from_each_call(older)
                self.assertEqual(set(first_failures), set(PERSISTENT_OUTCOMES))
                self.assertEqual(first_failures["write", "table"], math.ceil(len(TABLE) / 128))

    def sweep_from_each_call(self, older) -> collections.Counter:
        """Returns how often each call was the first to fail."""
        first_failures = collections.Counter()
        for n in range(1, MAX_CALLS + 1):
            result, faults = self.run_with_faults(older, persistent_from=str(n))
            if not faults:
                self.assertRun(result, NORMAL_STDOUT, 0, TABLE)
                return first_failures
            first_failures[faults[0]] += 1
            with self.subTest(from_call=n, failed=faults):
                self.assertIn(faults[0], PERSISTENT_OUTCOMES, "a first failure with no outcome")
                stdout, left = PERSISTENT_OUTCOMES[faults[0]]
                written = TABLE[:128 * (first_failures["write", "table"] - 1)]
                table = {OLDER_KEPT: older, MADE_EMPTY: b"" if older is None else older,
                         WRITTEN: TABLE if faults[0] == ("close", "table") else written}[left]
                self.assertRun(result, stdout, 1, table)
        self.fail(f"still failing calls after {MAX_CALLS} runs")


# The other errnos need no long input: a few records, read and written in two calls each.
FEW_RECORDS = RECORDS[:3]
FEW_INPUT = descriptor_file(FEW_RECORDS)
FEW_TABLE = tree_table(FEW_RECORDS)


class OtherErrors(FaultSweep):
    def sweep_calls(self, calls: str, error: str, check, stdin=None, **options):
        """Fails each of the `calls` (comma-separated) with `error` in turn, until a run meets
        no failure; check(result) judges each run; `options` are run_with_faults's. Returns
        how often each call failed."""
        if stdin is not None:
            options["stdin"] = stdin
        seen = collections.Counter()
        for n in range(1, MAX_CALLS + 1):
            if stdin is not None:
                stdin.seek(0)
            result, faults = self.run_with_faults(OLDER, FEW_INPUT, at=f"{n}:{error}",
                                                  calls=calls, **options)
            seen.update(faults)
            with self.subTest(n=n, failed=faults):
                check(result)
            if not faults:
                return seen
        self.fail(f"still failing calls after {MAX_CALLS} runs")

    def test_interrupted_reads_and_writes_are_tried_again(self):
        with tempfile.TemporaryFile() as stdin:
            stdin.write(b"\nsecond\n")  # Enter, then what a script would keep

            def check(result):
                self.assertRun(result, NORMAL_STDOUT, 0, FEW_TABLE)
                # The closing wait took its line, and only that.
                self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), 1)

            seen = self.sweep_calls("read,write", "EINTR", check, stdin, console=True)
        for call in (("read", "input"), ("write", "table"), ("read", "console"),
                     ("write", "console")):
            self.assertIn(call, seen)

    def test_a_file_system_without_locks_lets_both_files_through(self):
        for error in ("EINVAL", "ENOLCK", "EOPNOTSUPP"):
            with self.subTest(error):
                seen = self.sweep_calls(
                    "fcntl", error,
                    lambda result: self.assertRun(result, NORMAL_STDOUT, 0, FEW_TABLE))
                self.assertEqual(seen, {("fcntl", "input"): 1, ("fcntl", "table"): 1})

    def test_a_table_whose_name_is_taken_over_before_its_removal_stays_the_other(self):
        """The first write of the table fails; before the removal looks at the name, another
        file is renamed over it, which the removal must leave as it is."""
        other = b"another program's file\r\n"
        with workspace(FEW_INPUT, OLDER) as paths:
            replacement = os.path.join(paths.cwd, "other.txt")
            with open(replacement, "wb") as file:
                file.write(other)
            result, faults = run_with_faults(paths, self.log, calls="write,stat",
                                             at="1,2:replace", replacement=replacement)
            self.assertFalse(os.path.exists(replacement))
        self.assertEqual(faults, [Fault("write", TABLE_NAME, "EIO"),
                                  Fault("stat", TABLE_NAME, "replace")])
        self.assertRun(result, cannot_write(IO_ERROR), 1, other)

    def test_a_failed_close_through_a_link_to_a_device_leaves_the_device(self):
        """desctree.txt is a link to a null device of the test's own; the close of the table
        fails, and the removal that follows must leave the device alone, since only a regular
        file holds a table."""
        with workspace(FEW_INPUT) as paths:
            device = os.path.join(paths.cwd, "null-device")
            try:
                os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
                os.close(os.open(device, os.O_WRONLY))
            except PermissionError as error:
                self.skipTest(f"no device of the test's own here: {error}")
            os.symlink(device, paths.table)
            result, faults = run_with_faults(paths, self.log, calls="close", at="2")
            self.assertTrue(os.path.exists(device) and stat.S_ISCHR(os.stat(device).st_mode),
                            "the device was removed")
        self.assertEqual(faults, [Fault("close", TABLE_NAME, "EIO")])
        self.assertRun(result, cannot_write(IO_ERROR), 1, b"")


class LostFaultLog(DesctreeTestCase):
    @needs_fault_program
    def test_a_fault_log_that_cannot_be_written_ends_the_run(self):
        """A fault missing from the log would read as a call that never came (a full disk
        under the sweep), so the fault build stops at once, saying why."""
        with workspace(INPUT) as paths:
            log = os.path.join(paths.cwd, "no such folder", "log")
            result = run.run_in(paths, program=fault_program(),
                                env=faults.environment(at="1", log=log))
        self.assertEqual(
            (result.stdout, result.stderr, result.status, result.table),
            (b"", b"fault injection: the fault log cannot be written\n", 125, ABSENT),
            result.describe())
