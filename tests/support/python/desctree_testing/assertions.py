"""Assertions on a run that show what the program wrote when they fail."""

import re
import unittest
from typing import Optional, Union

from desctree_testing.run import RunResult, excerpt
from desctree_testing.features import standard_error_is_the_programs


def _first_difference(got: bytes, expected: bytes) -> int:
    return next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b),
                min(len(got), len(expected)))


class DesctreeTestCase(unittest.TestCase):
    """Assertions on a RunResult that show what the program wrote when they fail."""

    def assertRun(self, result: RunResult, stdout: Union[bytes, re.Pattern], status: int,
                  table: Optional[bytes]) -> Optional[re.Match]:
        """Standard output (exact bytes, or a pattern of bytes that it must match whole),
        exit status and desctree.txt bytes (ABSENT: no file); standard error stays unused.
        Returns the pattern's match."""
        match = self.assertStdout(result, stdout)
        self.assertEqual(result.status, status, result.describe())
        self.assertTable(result, table)
        if standard_error_is_the_programs():
            self.assertEqual(result.stderr, b"", result.describe())
        return match

    def assertStdout(self, result: RunResult,
                     stdout: Union[bytes, re.Pattern]) -> Optional[re.Match]:
        """Standard output is `stdout`, or matches the pattern `stdout` whole; returns the
        match."""
        if isinstance(stdout, re.Pattern):
            match = stdout.fullmatch(result.stdout)
            if match is None:
                self.fail(f"standard output ({len(result.stdout)} bytes) does not match "
                          f"{stdout.pattern!r} whole" + result.describe())
            return match
        if result.stdout != stdout:
            at = _first_difference(result.stdout, stdout)
            self.fail(f"standard output differs at byte {at} ({len(result.stdout)} bytes, "
                      f"expected {len(stdout)}):\n  got      {result.stdout!r}\n"
                      f"  expected {stdout!r}" + result.describe())
        return None

    def assertTable(self, result: RunResult, table: Optional[bytes]):
        if result.table == table:
            return
        if result.table is None or table is None:
            self.fail("desctree.txt: expected " + excerpt(table) + result.describe())
        at = _first_difference(result.table, table)
        start = max(0, at - 80)
        self.fail(f"desctree.txt differs at byte {at} ({len(result.table)} bytes, "
                  f"expected {len(table)}):\n  got      {result.table[start:at + 80]!r}\n"
                  f"  expected {table[start:at + 80]!r}" + result.describe())
