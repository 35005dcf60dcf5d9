"""The 2004 MeSH trees, turned into a descriptor file: the table must give back exactly the
published (heading, tree number) pairs, each with its descriptor's identifier."""

import collections

from desctree_testing.descriptor_files import Record, descriptor_file, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import NORMAL_STDOUT
from desctree_testing.features import REAL_DATA_FOLDER, Feature
from desctree_testing.run import run_desctree
from desctree_testing.skips import needs

TREES_2004 = REAL_DATA_FOLDER / "mtrees2004.bin"  # lines "heading;tree number"


def published_pairs() -> list:
    pairs = []
    for line in TREES_2004.read_bytes().split(b"\n"):
        if line:
            heading, tree_number = line.rsplit(b";", 1)
            pairs.append((heading, tree_number))
    return pairs


def records_of(pairs) -> list:
    """One record per heading, in the order the headings first appear, with invented
    identifiers."""
    tree_numbers = collections.defaultdict(list)
    for heading, tree_number in pairs:
        tree_numbers[heading].append(tree_number)
    return [Record(heading, b"D%06d" % n, numbers)
            for n, (heading, numbers) in enumerate(tree_numbers.items(), start=1)]


@needs(Feature.REAL_DATA, f"the 2004 trees, {TREES_2004}")
class RealData(DesctreeTestCase):
    def test_mesh_2004_trees(self):
        pairs = published_pairs()
        records = records_of(pairs)
        result = run_desctree(descriptor_file(records))
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(records))

        identifiers = {record.heading: record.identifier for record in records}
        lines = result.table.split(b"\r\n")
        self.assertEqual(lines.pop(), b"")
        fields = [line.split(b"\t") for line in lines]
        self.assertEqual(collections.Counter((heading, tree_number)
                                             for _, tree_number, heading in fields),
                         collections.Counter(pairs))
        self.assertTrue(all(identifier == identifiers[heading]
                            for identifier, _, heading in fields))
