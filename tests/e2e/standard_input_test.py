"""The closing wait: it takes standard input up to the first LF, or to a Ctrl-Z or its end,
and not one byte more."""

import os
import subprocess
import tempfile

from desctree_testing.descriptor_files import Record, descriptor_file, tree_table
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, NORMAL_STDOUT, cannot_open, reason
from desctree_testing.run import run_desctree

RECORDS = [Record(b"Abdomen", b"D000005", [b"A01.047"]),
           Record(b"Abdominal Muscles", b"D000009", [b"A02.633.567.050"])]
DESCRIPTOR_FILE = descriptor_file(RECORDS)
TREE_TABLE = tree_table(RECORDS)

# What standard input holds, and what the closing wait must leave of it.
LEFT_OVER_CASES = [
    ("several lines", b"first\nsecond\nthird\n", b"second\nthird\n"),
    ("CR LF lines", b"\r\nsecond\r\n", b"second\r\n"),
    ("Ctrl-Z before any LF", b"ab\x1acd\nnext\n", b"cd\nnext\n"),
    ("Ctrl-Z first", b"\x1a\n", b"\n"),
    ("no LF at all", b"no line end", b""),
]

# A shell that runs the program ("$@") and then cat on the same standard input, and exits
# with the program's status.
THEN_CAT = ["sh", "-c", '"$@"; status=$?; cat; exit $status', "sh"]


class StandardInput(DesctreeTestCase):
    def test_empty_or_closed(self):
        cases = [
            ("empty (/dev/null)", {"stdin": subprocess.DEVNULL}),
            ("empty pipe", {"stdin": b""}),
            ("closed", {"stdin": subprocess.DEVNULL, "preexec": lambda: os.close(0)}),
        ]
        for name, how in cases:
            with self.subTest(name):
                self.assertRun(run_desctree(DESCRIPTOR_FILE, **how), NORMAL_STDOUT, 0, TREE_TABLE)

    def test_a_file_is_read_only_up_to_the_end_of_the_first_line(self):
        for name, given, left in LEFT_OVER_CASES:
            with self.subTest(name), tempfile.TemporaryFile() as stdin:
                stdin.write(given)
                stdin.seek(0)
                result = run_desctree(DESCRIPTOR_FILE, stdin=stdin)
                self.assertRun(result, NORMAL_STDOUT, 0, TREE_TABLE)
                # The program shares the file's offset: it shows what the program took.
                self.assertEqual(os.lseek(stdin.fileno(), 0, os.SEEK_CUR), len(given) - len(left))

    def test_a_script_keeps_the_later_lines(self):
        for name, given, left in LEFT_OVER_CASES:
            with self.subTest(name):
                result = run_desctree(DESCRIPTOR_FILE, stdin=given, wrapper=THEN_CAT)
                # The program's 12 bytes reach the pipe at its exit, before cat starts.
                self.assertRun(result, NORMAL_STDOUT + left, 0, TREE_TABLE)

    def test_the_wait_follows_a_report_too(self):
        missing = cannot_open(reason("missing"))
        result = run_desctree(None, stdin=b"first\nsecond\n", wrapper=THEN_CAT)
        self.assertRun(result, missing + b"second\n", 1, ABSENT)
