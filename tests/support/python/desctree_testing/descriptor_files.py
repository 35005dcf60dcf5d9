"""Descriptor files made from a list of records, and the tree table that each one must give.

Every record stands in the order heading, tree numbers, identifier, among fields that the
program ignores, as in the published descriptor files.
"""

import dataclasses
from typing import Iterable, Sequence


@dataclasses.dataclass
class Record:
    heading: bytes
    identifier: bytes
    tree_numbers: Sequence[bytes]


def descriptor_file(records: Iterable[Record], full_fields: bool = True) -> bytes:
    """The records as a descriptor file with CR LF line ends. Without `full_fields` each
    record holds only its heading, tree-number and identifier lines."""
    lines = []
    for record in records:
        if full_fields:
            lines += [b"*NEWRECORD", b"RECTYPE = D"]
        lines.append(b"MH = " + record.heading)
        if full_fields:
            lines += [b"AQ = AD AE AN BL CH CS DE DU EC GE HI IM ME MI PD PH PK RE SE TU",
                      b"PRINT ENTRY = " + record.heading + b"|T121|EQV|NLM (1966)|ABX",
                      b"ENTRY = " + record.heading + b", Other|T121|NON|EQV|UNK (19XX)"]
        lines += [b"MN = " + tree_number for tree_number in record.tree_numbers]
        if full_fields:
            lines += [b"MH_TH = NLM (1966)", b"ST = T121",
                      b"MS = A description of " + record.heading + b".",
                      b"DA = 19990101", b"DC = 1", b"DX = 19660101", b"MR = 20030627"]
        lines.append(b"UI = " + record.identifier)
        if full_fields:
            lines.append(b"")
    return b"".join(line + b"\r\n" for line in lines)


def tree_table(records: Iterable[Record]) -> bytes:
    """desctree.txt for the records: one line per tree number, in input order."""
    return b"".join(record.identifier + b"\t" + tree_number + b"\t" + record.heading + b"\r\n"
                    for record in records for tree_number in record.tree_numbers)


def numbered_records(count: int, tree_numbers_each: int) -> list:
    """`count` records with distinct headings, identifiers and tree numbers."""
    def tree_numbers(n):
        return [b"C%02d.%03d.%03d" % (t, n // 1000, n % 1000) for t in range(tree_numbers_each)]
    return [Record(b"Heading %05d" % n, b"D%06d" % n, tree_numbers(n)) for n in range(1, count + 1)]


# The failure cases' small descriptor file, two descriptors, and an older table of other
# lines that a failed run must leave as it was.
TWO_RECORDS = [Record(b"Calcimycin", b"D000001", [b"D03.438.221.173", b"D04.345.241.654.500"]),
               Record(b"Abdomen", b"D000005", [b"A01.047"])]
OLDER_TABLE = b"D000005\tA01.047\tAbdomen, from an older run\r\n" * 10
# One line of an older table that no descriptor file of the tests gives, for the cases that
# make older tables of their own size from it.
OLDER_LINE = b"D000099\tZ99.999\tAn older table\r\n"
