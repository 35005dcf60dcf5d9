#!/usr/bin/env python3
"""The tests' vocabulary of the program's reports (desctree_testing/expected.py) is what
app/main.cpp writes, as program_reports reads it; the reading refuses each changed report
planted in a copy of the source; each report is spelt out once here, byte for byte; and the
system's reasons in it are the host's own."""

import errno
import os
import pathlib
import re
import unittest

from desctree_testing import driver, expected, program_reports
from desctree_testing.expected import (BEGIN, DESCRIPTOR_PATH, IO_ERROR, NORMAL_STDOUT,
                                       cannot_create, cannot_open, cannot_read, cannot_write,
                                       out_of_memory, too_many)

SOURCE = pathlib.Path(__file__).resolve().parents[2]
MAIN_CPP = (SOURCE / "app/main.cpp").read_text(encoding="utf-8")
TABLES_HEADER = (SOURCE / "extract/descriptor_tables.h").read_text(encoding="utf-8")
POSIX_ERROR_CPP = (SOURCE / "platform/posix/error.cpp").read_text(encoding="utf-8")
# The code of main.cpp as the reading sees it, whatever its layout: the changes are planted
# there.
CODE = program_reports.canonical(program_reports.code_of(MAIN_CPP))


def problems(main_cpp: str = MAIN_CPP, tables_header: str = TABLES_HEADER) -> list:
    return program_reports.vocabulary_problems(
        program_reports.read_output(main_cpp, tables_header))


class TheProgramsReports(unittest.TestCase):
    def test_the_vocabulary_is_what_the_program_writes(self):
        self.assertEqual(problems(), [])

    def test_the_reading_finds_every_report(self):
        output = program_reports.read_source_tree(SOURCE)
        self.assertEqual(sorted(output.reports), sorted(expected.REPORTS.values()))
        self.assertEqual((output.begin, output.end, output.unplaced), ("Begin\r\n", "End", []))

    def test_a_change_of_layout_alone_reads_the_same(self):
        """Every token of main.cpp's code on a line of its own, indented, after a comment."""
        tokens = program_reports.tokens(program_reports.code_of(MAIN_CPP))
        relaid = "// a comment\n#include <string>\n" + "\n    ".join(tokens)
        self.assertNotEqual(relaid, MAIN_CPP)
        self.assertEqual(program_reports.read_output(relaid, TABLES_HEADER),
                         program_reports.read_source_tree(SOURCE))

    def test_each_planted_change_is_refused(self):
        cases = [  # what is true in app/main.cpp's code, what is planted, a problem it gives
            ('Report("Cannot create"', 'Report("Cannot make"',
             "app/main.cpp writes 'Cannot make desctree.txt: {}', which expected.REPORTS "
             "lacks"),
            ('Report("Cannot read"', 'Report("Could not read"',
             "expected.REPORTS has 'Cannot read c:\\\\tesk\\\\mesh\\\\d2004.bin: {}', which "
             "app/main.cpp does not write"),
            ('" at "', '" near "',
             "app/main.cpp writes 'Exception EOutOfMemory in module {} near {}.\\nOut of "
             "memory.', which expected.REPORTS lacks"),
            ('".\\nOut of memory.\\r\\n"', '".\\r\\nOut of memory.\\r\\n"',
             "expected.REPORTS has 'Exception EOutOfMemory in module {} at {}.\\nOut of "
             "memory.', which app/main.cpp does not write"),
            ('"more than "', '"over "',
             "app/main.cpp writes 'Too many descriptors in c:\\\\tesk\\\\mesh\\\\d2004.bin: over "
             "25000', which expected.REPORTS lacks"),
            ('" (the incomplete file could not be removed: "', '" (not removed: "',
             "app/main.cpp writes 'Cannot write desctree.txt: {} (not removed: {})', which "
             "expected.REPORTS lacks"),
            ('WriteStandardOutput("Begin\\r\\n")', 'WriteStandardOutput("Start\\r\\n")',
             "expected.BEGIN is b'Begin\\r\\n', app/main.cpp writes 'Start\\r\\n' first"),
            ('Finish("End",0)', 'Finish("Done",0)',
             "expected.NORMAL_STDOUT is b'Begin\\r\\nEnd\\r\\n', app/main.cpp ends a normal run "
             "with 'Done'"),
            ('Finish(*failure,1);if', 'Finish("Cannot scan",1);if',
             "app/main.cpp writes 'Cannot scan', which is in no report read from it"),
        ]
        for true, planted, problem in cases:
            with self.subTest(planted):
                self.assertIn(true, CODE, "the text to plant over is gone")
                found = problems(CODE.replace(true, planted, 1))
                self.assertIn(problem, found)

    def test_a_changed_capacity_is_refused(self):
        header = program_reports.canonical(program_reports.code_of(TABLES_HEADER))
        planted = header.replace("MaxDescriptors=25000;", "MaxDescriptors=24000;")
        self.assertNotEqual(planted, header)
        self.assertIn("app/main.cpp writes 'Too many descriptors in "
                      "c:\\\\tesk\\\\mesh\\\\d2004.bin: more than 24000', which expected.REPORTS "
                      "lacks",
                      problems(tables_header=planted))

    def test_a_changed_separator_in_every_report_is_refused(self):
        planted = CODE.replace('std::string(subject)+": "', 'std::string(subject)+" - "')
        self.assertNotEqual(planted, CODE)
        self.assertIn("expected.REPORTS has 'Cannot open c:\\\\tesk\\\\mesh\\\\d2004.bin: {}', "
                      "which app/main.cpp does not write", problems(planted))


class Spelling(unittest.TestCase):
    """Each report of the vocabulary, byte for byte, once."""

    def test_each_report(self):
        cases = [
            (NORMAL_STDOUT, b"Begin\r\nEnd\r\n"),
            (BEGIN, b"Begin\r\n"),
            (DESCRIPTOR_PATH, b"c:\\tesk\\mesh\\d2004.bin"),
            (cannot_open(b"R"), b"Begin\r\nCannot open c:\\tesk\\mesh\\d2004.bin: R\r\n"),
            (cannot_read(b"R"), b"Begin\r\nCannot read c:\\tesk\\mesh\\d2004.bin: R\r\n"),
            (too_many("descriptors"),
             b"Begin\r\nToo many descriptors in c:\\tesk\\mesh\\d2004.bin: more than 25000\r\n"),
            (too_many("tree numbers"),
             b"Begin\r\nToo many tree numbers in c:\\tesk\\mesh\\d2004.bin: more than 50000\r\n"),
            (cannot_create(b"R"), b"Begin\r\nCannot create desctree.txt: R\r\n"),
            (cannot_write(b"R"), b"Begin\r\nCannot write desctree.txt: R\r\n"),
            (cannot_write(b"R", not_removed=b"S"),
             b"Begin\r\nCannot write desctree.txt: R (the incomplete file could not be removed: "
             b"S)\r\n"),
        ]
        for made, spelt in cases:
            with self.subTest(spelt):
                self.assertEqual(made, spelt)

    def test_the_out_of_memory_pattern_pins_all_but_the_module_and_the_address(self):
        report = (b"Begin\r\nException EOutOfMemory in module desctree at 0001A2F0.\n"
                  b"Out of memory.\r\n")
        self.assertEqual(out_of_memory(b"desctree").fullmatch(report)["address"], b"0001A2F0")
        self.assertIsNotNone(out_of_memory(re.compile(rb"\w+")).fullmatch(report))
        for wrong in (report.replace(b"desctree", b"desctree.exe"),
                      report.replace(b"0001A2F0", b"0001a2f0"),
                      report.replace(b"0001A2F0", b"1A2F0"),
                      report.replace(b".\n", b".\r\n"),
                      report + b"\r\n",
                      report.replace(b"Begin\r\n", b"")):
            with self.subTest(wrong):
                self.assertIsNone(out_of_memory(b"desctree").fullmatch(wrong))


class PosixReasons(unittest.TestCase):
    """The POSIX texts in the vocabulary are the host's own for those errors, and the
    program's own for a file in use."""

    ERRORS = {"missing": errno.ENOENT, "is a directory": errno.EISDIR,
              "denied": errno.EACCES, "too large": errno.EFBIG, "disk full": errno.ENOSPC,
              "io error": errno.EIO}

    def test_the_systems_texts(self):
        for kind, number in self.ERRORS.items():
            with self.subTest(kind):
                self.assertEqual(expected._POSIX_REASONS[kind], os.strerror(number).encode())
        self.assertEqual(IO_ERROR, os.strerror(errno.EIO).encode())

    def test_the_programs_own_text_for_a_file_in_use(self):
        self.assertEqual(set(expected._POSIX_REASONS), {*self.ERRORS, "in use"})
        self.assertEqual(program_reports.string_literals(POSIX_ERROR_CPP),
                         [expected._POSIX_REASONS["in use"].decode()])


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
