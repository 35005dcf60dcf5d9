#!/usr/bin/env python3
"""check_docs.py passes on the source tree and refuses each stale statement planted in a
copy of it, each statement dropped from it, figures of the 2004 edition that a tree file
does not give, and a release whose files the changelog does not name."""

import pathlib
import re
import shutil
import tempfile
import unittest

import check_docs  # beside this script, first on the path
from desctree_testing import driver
from desctree_testing.features import Feature
from desctree_testing.skips import needs

SOURCE = pathlib.Path(__file__).resolve().parents[2]

# What a copy needs: the documents and the files whose facts they quote.
QUOTED = ("README.md", "BENCHMARKS.md", "CMakeLists.txt", "CMakePresets.json", "LICENSE", "docs",
          "app", "extract", "platform", "tests", "bench", "cmake", "man", "packaging", "samples",
          "scripts", ".ci")

STALE = [  # file, what is true, what is planted, what the check must say
    ("docs/testing.md", "TERMINAL_SERVER_AWARE", "TERMINAL_SERVICE_AWARE",
     "image flags ['DYNAMIC_BASE', 'NX_COMPAT', 'TERMINAL_SERVICE_AWARE'], check_pe.py requires "
     "['DYNAMIC_BASE', 'NX_COMPAT', 'TERMINAL_SERVER_AWARE']"),
    ("docs/testing.md", "(the twin also HIGH_ENTROPY_VA)", "(the twin also NO_SEH)",
     "the twin's further flags ['NO_SEH'], check_pe.py requires ['HIGH_ENTROPY_VA']"),
    ("README.md", "more than 25000", "more than 24000",
     "README.md: 24000 descriptors, the tables hold 25000"),
    ("README.md", "and 50,000 tree numbers", "and 40,000 tree numbers",
     "README.md: 40,000 tree numbers, the tables hold 50000"),
    ("README.md", "`Cannot create desctree.txt: REASON`", "`Cannot make desctree.txt: REASON`",
     "README.md: the report `Cannot make desctree.txt: REASON` is not one the program writes"),
    ("README.md", "(the incomplete file could not be removed: REASON)",
     "(the incomplete file was not removed: REASON)",
     "README.md: `(the incomplete file was not removed:` is not the program's wording"),
    ("README.md", "desctree-1.0.0-win32.zip", "desctree-0.9.0-win32.zip",
     "README.md: desctree-0.9.0-win32.zip names version 0.9.0, the project's is 1.0.0"),
    (".ci/run", "scripts/test.sh", "scripts/test-all.sh",
     "README.md: the Quick start does not name .ci/run's test command `scripts/test-all.sh`"),
    ("README.md", "cmake --workflow --preset quick", "cmake --workflow --preset fast",
     "README.md: `cmake --workflow --preset fast`: no such workflow preset"),
    ("README.md", "(docs/testing.md)", "(docs/tests.md)",
     "README.md: the link docs/tests.md leads to no file"),
    ("docs/building.md", "(testing.md#coverage)", "(testing.md#cover)",
     "docs/building.md: the link testing.md#cover leads to no heading of that file"),
    ("docs/windows.md", "(../README.md#exit-status-and-messages)", "(../README.md#exit-status)",
     "docs/windows.md: the link ../README.md#exit-status leads to no heading of that file"),
    ("docs/testing.md", "`tests/fault/io_error_sweep_test.py`", "`tests/fault/io_errors_test.py`",
     "docs/testing.md: `tests/fault/io_errors_test.py` is not in the source tree"),
    ("docs/testing.md", "DYNAMIC_BASE, NX_COMPAT and", "NX_COMPAT and",
     "image flags ['NX_COMPAT', 'TERMINAL_SERVER_AWARE'], check_pe.py requires "
     "['DYNAMIC_BASE', 'NX_COMPAT', 'TERMINAL_SERVER_AWARE']"),
    ("docs/testing.md", " (the twin also HIGH_ENTROPY_VA)", "",
     'no document lists the image flags ("image flags ... (the twin also ...)")'),
]

DROPPED = [  # file, the start of the line dropped, what the check must say
    ("README.md", "    scripts/test.sh\n",
     "README.md: the Quick start does not name .ci/run's test command `scripts/test.sh`"),
    ("README.md", "| `Cannot write desctree.txt: REASON` |",
     "README.md: the reports table has no row of its own for "
     "`Cannot write desctree.txt: REASON`"),
    ("README.md", "| `Too many tree numbers in ",
     "README.md: the reports table has no row of its own for "
     "`Too many tree numbers in c:\\tesk\\mesh\\d2004.bin: more than 50000`"),
]

VERSION = re.search(r"project\(\w+\s+VERSION\s+([\d.]+)",
                    (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
RELEASE_FILES = [  # what scripts/release.sh puts into build/dist
    f"desctree_{VERSION}_amd64.deb", f"desctree-dbgsym_{VERSION}_amd64.deb",
    f"desctree_{VERSION}_arm64.deb", f"desctree-dbgsym_{VERSION}_arm64.deb",
    f"desctree-{VERSION}-linux-x86_64.tar.gz", f"desctree-{VERSION}-linux-aarch64.tar.gz",
    f"desctree-{VERSION}-win32.zip", f"desctree-{VERSION}-win64.zip",
    f"desctree-{VERSION}-win32.debug", f"desctree-{VERSION}-win64.debug",
    f"desctree-{VERSION}.tar.gz", f"desctree_{VERSION}_amd64.buildinfo", "SHA256SUMS"]
SOURCE_ARCHIVE = f"desctree-{VERSION}.tar.gz"

# A tree file of two headings and three tree numbers, and what the check says of the
# figures of each text for users against it.
SMALL_TREE_FILE = b"Body Regions;A01\nAbdomen;A01.047\nAbdomen;A01.048\n"
AGAINST_SMALL_TREE_FILE = [
    "README.md: the 2004 edition has 22,430 descriptors with tree numbers, mtrees2004.bin 2",
    "README.md: the 2004 edition has 41,063 tree numbers, mtrees2004.bin 3",
    "man/desctree.1.in: the 2004 edition has 22430 descriptors with tree numbers, "
    "mtrees2004.bin 2",
    "man/desctree.1.in: the 2004 edition has 41063 tree numbers, mtrees2004.bin 3",
    "packaging/windows/README.txt.in: the 2004 edition has 22,430 descriptors with tree "
    "numbers, mtrees2004.bin 2",
    "packaging/windows/README.txt.in: the 2004 edition has 41,063 tree numbers, "
    "mtrees2004.bin 3",
]


def copy_of_the_sources(into: pathlib.Path) -> None:
    for name in QUOTED:
        source = SOURCE / name
        if source.is_dir():
            shutil.copytree(source, into / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, into / name)


def without_line(text, start):
    """`text` less the one line that begins with `start`."""
    lines = text.splitlines(keepends=True)
    dropped = [line for line in lines if line.startswith(start)]
    if len(dropped) != 1:
        raise AssertionError(f"{len(dropped)} lines begin with {start!r}")
    return "".join(line for line in lines if line is not dropped[0])


def release_folder(into: pathlib.Path, names) -> pathlib.Path:
    dist = into / "dist"
    dist.mkdir()
    for name in names:
        (dist / name).write_bytes(b"")
    return dist


class CheckDocs(unittest.TestCase):
    def test_the_source_tree_holds(self):
        self.assertEqual(check_docs.problems(SOURCE), [])

    @needs(Feature.REAL_DATA, f"the 2004 tree file, {check_docs.real_data(SOURCE)}")
    def test_the_figures_of_2004_are_those_of_the_real_data(self):
        self.assertEqual(check_docs.edition_2004_problems(SOURCE, check_docs.real_data(SOURCE)),
                         [])

    def test_figures_of_2004_that_the_tree_file_does_not_give_are_named(self):
        with tempfile.TemporaryDirectory(prefix="desctree-docs-") as folder:
            tree_file = pathlib.Path(folder) / "mtrees2004.bin"
            tree_file.write_bytes(SMALL_TREE_FILE)
            self.assertEqual(check_docs.edition_2004_problems(SOURCE, tree_file),
                             AGAINST_SMALL_TREE_FILE)

    def test_the_figures_of_2004_in_another_wording_are_named(self):
        with tempfile.TemporaryDirectory(prefix="desctree-docs-") as folder:
            root = pathlib.Path(folder)
            copy_of_the_sources(root)
            readme = root / "README.md"
            text = readme.read_text(encoding="utf-8")
            old = "has 22,430 descriptors with tree numbers and"
            self.assertIn(old, text)
            readme.write_text(text.replace(old, "has 22,430 headings and"), encoding="utf-8")
            tree_file = root / "mtrees2004.bin"
            tree_file.write_bytes(SMALL_TREE_FILE)
            found = check_docs.edition_2004_problems(root, tree_file)
            self.assertIn('README.md: "2004 edition has 22,430 headings and 41,063 tree '
                          'numbers": not "N descriptors with tree numbers" and/or "N tree '
                          'numbers"', found)
            self.assertEqual(found[1:], AGAINST_SMALL_TREE_FILE[2:])

    def test_the_changelog_names_each_file_of_a_release(self):
        with tempfile.TemporaryDirectory(prefix="desctree-dist-") as folder:
            dist = release_folder(pathlib.Path(folder), RELEASE_FILES)
            self.assertEqual(check_docs.release_files_problems(SOURCE, dist), [])

    def test_a_release_that_the_changelog_does_not_list_is_named(self):
        cases = [
            ("a file more", RELEASE_FILES + [f"desctree-{VERSION}-win64.pdb"],
             False, [f"packaging/changelog: the release holds desctree-{VERSION}-win64.pdb, "
                     f"which the latest entry does not name"]),
            ("a file less", [name for name in RELEASE_FILES if "win64.zip" not in name],
             False, [f"packaging/changelog: the latest entry names desctree-{VERSION}-win64.zip, "
                     f"which the release does not hold"]),
            ("no source archive", [name for name in RELEASE_FILES if name != SOURCE_ARCHIVE],
             False, [f"packaging/changelog: the latest entry names {SOURCE_ARCHIVE}, which the "
                     f"release does not hold"]),
            ("no source archive, built outside a git checkout",
             [name for name in RELEASE_FILES if name != SOURCE_ARCHIVE], True, []),
        ]
        for what, names, without_source_archive, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="desctree-dist-") as folder:
                dist = release_folder(pathlib.Path(folder), names)
                self.assertEqual(check_docs.release_files_problems(
                    SOURCE, dist, without_source_archive=without_source_archive), expected)

    def test_each_dropped_statement_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="desctree-docs-") as folder:
            root = pathlib.Path(folder)
            copy_of_the_sources(root)
            for file, start, expected in DROPPED:
                with self.subTest(start):
                    path = root / file
                    text = path.read_text(encoding="utf-8")
                    path.write_text(without_line(text, start), encoding="utf-8")
                    try:
                        found = check_docs.problems(root)
                    finally:
                        path.write_text(text, encoding="utf-8")
                    self.assertIn(expected, found)

    def test_each_stale_statement_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="desctree-docs-") as folder:
            root = pathlib.Path(folder)
            copy_of_the_sources(root)
            for file, true, stale, expected in STALE:
                with self.subTest(stale):
                    path = root / file
                    text = path.read_text(encoding="utf-8")
                    self.assertIn(true, text, "the statement to plant over is gone")
                    path.write_text(text.replace(true, stale, 1), encoding="utf-8")
                    try:
                        found = check_docs.problems(root)
                    finally:
                        path.write_text(text, encoding="utf-8")
                    self.assertTrue(any(expected in problem for problem in found),
                                    f"expected {expected!r}, got {found}")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
