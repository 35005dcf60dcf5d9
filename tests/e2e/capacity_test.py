"""The tables' capacity: 25,000 descriptors and 50,000 tree numbers convert; one more of
either is reported after "Begin", status 1, and an older desctree.txt stays as it was."""

import functools

from desctree_testing.descriptor_files import (OLDER_TABLE, Record, descriptor_file,
                                              numbered_records, tree_table)
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, NORMAL_STDOUT, too_many
from desctree_testing.run import run_desctree


# Made once per run: 25,000 descriptors with two tree numbers each fill both tables.
@functools.lru_cache(maxsize=None)
def full_tables() -> list:
    return numbered_records(25000, 2)


@functools.lru_cache(maxsize=None)
def capacity_file(extra_heading: bool, extra_tree_number: bool) -> bytes:
    records = full_tables()
    if extra_heading:
        records = [Record(r.heading, r.identifier, r.tree_numbers[:1]) for r in records]
        records.append(Record(b"Heading 25001", b"D025001", []))
    if extra_tree_number:
        last = records[-1]
        records = records[:-1] + [Record(last.heading, last.identifier,
                                         [*last.tree_numbers, b"Z01.001"])]
    return descriptor_file(records, full_fields=False)


class Capacity(DesctreeTestCase):
    def test_exactly_25000_descriptors_and_50000_tree_numbers_convert(self):
        result = run_desctree(capacity_file(False, False), older_table=OLDER_TABLE)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(full_tables()))

    def test_one_more_is_reported(self):
        cases = [
            ("25,001st heading", capacity_file(True, False),
             too_many("descriptors")),
            ("50,001st tree number", capacity_file(False, True),
             too_many("tree numbers")),
            # The line would be both: the heading, tested first, is the one named.
            ("a heading and a tree number on one line, both tables full",
             capacity_file(False, False) + b"MH = MN = X\r\n",
             too_many("descriptors")),
        ]
        for name, descriptor, expected in cases:
            with self.subTest(name):
                result = run_desctree(descriptor, older_table=OLDER_TABLE)
                self.assertRun(result, expected, 1, OLDER_TABLE)
            with self.subTest(name + ", no older table"):
                self.assertRun(run_desctree(descriptor), expected, 1, ABSENT)
