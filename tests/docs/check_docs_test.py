#!/usr/bin/env python3
"""check_docs.py passes on the source tree and refuses each stale statement planted in a
copy of it."""

import pathlib
import shutil
import tempfile
import unittest

import check_docs  # beside this script, first on the path
from desctree_testing import driver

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
]


def copy_of_the_sources(into: pathlib.Path) -> None:
    for name in QUOTED:
        source = SOURCE / name
        if source.is_dir():
            shutil.copytree(source, into / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, into / name)


class CheckDocs(unittest.TestCase):
    def test_the_source_tree_holds(self):
        self.assertEqual(check_docs.problems(SOURCE), [])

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
