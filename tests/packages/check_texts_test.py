#!/usr/bin/env python3
"""check_texts.py refuses each fault it looks for: a report of the program missing from
REPORTS, the manual page or README.txt, and a .zip text that is not ASCII, has a line end
other than CR LF or a line over 80 characters, a .zip with other members, and a
LICENSE.txt that is not LICENSE."""

import io
import os
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))

# beside this script, first on the path
from check_texts import (OWN_REASON, REPORTS, manual_page_problems, program_report_problems,
                         rendering_problems, zip_problems)

REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
with open(os.path.join(REPO, "app", "main.cpp"), encoding="utf-8") as _source:
    MAIN_CPP = _source.read()
with open(os.path.join(REPO, "extract", "descriptor_tables.h"), encoding="utf-8") as _header:
    TABLES_HEADER = _header.read()
with open(os.path.join(REPO, "LICENSE"), "rb") as _license:
    LICENSE = _license.read()

REMOVAL_WORDS = '" (the incomplete file could not be removed: "'


def shown(report, filler="REASON"):
    return report.replace("{}", filler)


def document(reports=REPORTS):
    """A document that names `reports`, each under a heading of its own, some wrapped."""
    return "\n\n".join(f"{shown(report)}\n    What to do about it."
                       for report in reports).replace(" (the", "\n(the")


def crlf(text):
    return text.replace("\n", "\r\n").encode("ascii")


README = crlf("desctree for Windows\n\n" + document() + "\n")
AFTER_README = README.count(b"\n") + 1  # the number of a line added to README


def zip_archive(members=None, **changes):
    members = dict(members or {"LICENSE.txt": crlf(LICENSE.decode()), "README.txt": README,
                               "desctree.exe": b"MZ\x90\x00"}, **changes)
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, body in members.items():
            if body is not None:
                archive.writestr(name, body)
    return stream.getvalue()


class ProgramReports(unittest.TestCase):
    def test_the_list_holds_every_report_of_the_program(self):
        self.assertEqual(program_report_problems(MAIN_CPP, TABLES_HEADER), [])

    def test_a_report_the_list_lacks_is_named(self):
        planted = MAIN_CPP.replace('Report("Cannot create"', 'Report("Cannot make"')
        self.assertNotEqual(planted, MAIN_CPP)
        self.assertEqual(program_report_problems(planted, TABLES_HEADER), [
            "app/main.cpp writes 'Cannot make desctree.txt: {}', which expected.REPORTS "
            "lacks",
            "expected.REPORTS has 'Cannot create desctree.txt: {}', which app/main.cpp does "
            "not write"])

    def test_a_report_the_program_no_longer_gives_is_named(self):
        planted = MAIN_CPP.replace(REMOVAL_WORDS, '" ("')
        self.assertNotEqual(planted, MAIN_CPP)
        self.assertEqual(program_report_problems(planted, TABLES_HEADER), [
            "app/main.cpp writes 'Cannot write desctree.txt: {} ({})', which expected.REPORTS "
            "lacks",
            "expected.REPORTS has 'Cannot write desctree.txt: {} (the incomplete file could not "
            "be removed: {})', which app/main.cpp does not write"])

    def test_words_in_comments_are_no_report(self):
        planted = MAIN_CPP + '\n// writes "Cannot frob"\n/* or "Cannot twiddle" */\n'
        self.assertEqual(program_report_problems(planted, TABLES_HEADER), [])


class ManualPage(unittest.TestCase):
    def test_a_page_that_names_every_report_passes(self):
        self.assertEqual(manual_page_problems(document()), [])

    def test_each_report_left_out_is_named(self):
        # The short "Cannot write" report too, though the long one begins with it.
        for report in REPORTS:
            with self.subTest(report=report):
                others = [other for other in REPORTS if other != report]
                self.assertEqual(manual_page_problems(document(others)),
                                 [f"the manual page does not name the report {report!r}"])


def rendered(reports=REPORTS):
    """A page as man shows it: each report on a line of its own, the reason below."""
    lines = [f"       {line}" for report in reports for line in shown(report).split("\n")]
    return "\n".join(lines + ["       a lock held by another process reads:",
                               f"              {OWN_REASON}", ""])


class RenderedManualPage(unittest.TestCase):
    HOW = "man -l at 60 columns"

    def test_each_report_and_the_reason_on_a_line_of_its_own_pass(self):
        self.assertEqual(rendering_problems(self.HOW, rendered(), []), [])

    def test_each_fault_of_a_rendering_is_named(self):
        cases = [
            ("a hyphenated reason", rendered().replace("by another process\n",
                                                      "by an\u2010\n       other process\n"),
             [], [f"{self.HOW}: line 11 ends in a hyphenation break: "
                  f"'the file is in use by an\u2010'",
                  f"{self.HOW}: {OWN_REASON!r} does not stand whole on one line"]),
            ("a report broken at a blank", rendered().replace(" (the incomplete",
                                                              "\n       (the incomplete"),
             [], [f"{self.HOW}: {REPORTS[6]!r} does not stand whole on one line"]),
            ("a report spread to the margin", rendered().replace("Too many descriptors",
                                                                 "Too  many  descriptors"),
             [], [f"{self.HOW}: {REPORTS[2]!r} does not stand whole on one line"]),
            ("a warning", rendered(), ["troff: <standard input>:81: warning: can't break line"],
             [f"{self.HOW}: troff: <standard input>:81: warning: can't break line"]),
        ]
        for what, text, warnings, problems in cases:
            with self.subTest(what):
                self.assertEqual(rendering_problems(self.HOW, text, warnings), problems)


class ZipTexts(unittest.TestCase):
    def assertProblems(self, data, expected):
        self.assertEqual(zip_problems(data, LICENSE, "planted.zip"),
                         [f"planted.zip: {problem}" for problem in expected])

    def test_the_texts_as_they_should_be_pass(self):
        self.assertProblems(zip_archive(), [])

    def test_a_line_of_80_characters_passes(self):
        self.assertProblems(zip_archive(**{"README.txt": README + b"x" * 80 + b"\r\n"}), [])

    def test_each_fault_of_a_text_is_named(self):
        cases = [
            ("an LF alone", README.replace(b"\r\n", b"\n", 1),
             "README.txt: line 1: a line end other than CR LF"),
            ("a CR alone", README + b"a\rb\r\n",
             f"README.txt: line {AFTER_README}: a line end other than CR LF"),
            ("no line end at the end", README + b"last",
             "README.txt: the last line has no line end"),
            ("81 characters", README + b"x" * 81 + b"\r\n",
             f"README.txt: line {AFTER_README}: 81 characters, more than 80"),
            ("a letter outside ASCII", README + "caf\u00e9\r\n".encode("latin-1"),
             "README.txt: bytes that are not printable ASCII: 0xE9"),
            ("UTF-8", README + "caf\u00e9\r\n".encode("utf-8"),
             "README.txt: bytes that are not printable ASCII: 0xA9, 0xC3"),
            ("a control character", README + b"\x1a\r\n",
             "README.txt: bytes that are not printable ASCII: 0x1A"),
        ]
        for what, readme, problem in cases:
            with self.subTest(what):
                self.assertProblems(zip_archive(**{"README.txt": readme}), [problem])

    def test_the_licence_with_lf_line_ends_is_named_for_them_alone(self):
        self.assertProblems(zip_archive(**{"LICENSE.txt": LICENSE.replace(b"\r\n", b"\n")}),
                            ["LICENSE.txt: line 1: a line end other than CR LF"])

    def test_a_licence_that_is_not_license_is_named(self):
        other = crlf(LICENSE.decode().replace("MIT License", "MIT Licence"))
        self.assertProblems(zip_archive(**{"LICENSE.txt": other}),
                            ["LICENSE.txt: not the text of LICENSE"])

    def test_other_members_are_named(self):
        cases = [
            ("the Markdown README too", {"README.md": b"# desctree\n"},
             "members ['LICENSE.txt', 'README.md', 'README.txt', 'desctree.exe'], expected "
             "['LICENSE.txt', 'README.txt', 'desctree.exe']"),
            ("no licence", {"LICENSE.txt": None},
             "members ['README.txt', 'desctree.exe'], expected "
             "['LICENSE.txt', 'README.txt', 'desctree.exe']"),
        ]
        for what, changes, problem in cases:
            with self.subTest(what):
                self.assertProblems(zip_archive(**changes), [problem])

    def test_a_report_left_out_of_the_readme_is_named(self):
        readme = crlf(document(REPORTS[1:]) + "\n")
        self.assertProblems(zip_archive(**{"README.txt": readme}),
                            [f"README.txt does not name the report {REPORTS[0]!r}"])


if __name__ == "__main__":
    unittest.main()
