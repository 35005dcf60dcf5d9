"""Assertions on a run that show what the program wrote when they fail."""

import unittest
from typing import Optional

from desctree_testing.run import RunResult, _excerpt
from desctree_testing.settings import under_launcher


class DesctreeTestCase(unittest.TestCase):
    """Assertions on a RunResult that show what the program wrote when they fail."""

    def assertRun(self, result: RunResult, stdout: bytes, status: int, table: Optional[bytes]):
        """Exact standard output, exit status and desctree.txt bytes (ABSENT: no file);
        standard error stays unused."""
        self.assertEqual(result.stdout, stdout, result.describe())
        self.assertEqual(result.status, status, result.describe())
        self.assertTable(result, table)
        if not under_launcher():  # a launcher may have its own say on standard error
            self.assertEqual(result.stderr, b"", result.describe())

    def assertTable(self, result: RunResult, table: Optional[bytes]):
        if result.table == table:
            return
        if result.table is None or table is None:
            self.fail("desctree.txt: expected " + _excerpt(table) + result.describe())
        at = next((i for i, (a, b) in enumerate(zip(result.table, table)) if a != b),
                  min(len(result.table), len(table)))
        start = max(0, at - 80)
        self.fail(f"desctree.txt differs at byte {at} ({len(result.table)} bytes, "
                  f"expected {len(table)}):\n  got      {result.table[start:at + 80]!r}\n"
                  f"  expected {table[start:at + 80]!r}" + result.describe())
