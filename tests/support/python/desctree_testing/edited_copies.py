"""The tests of the checks of a built executable: copies of it with one fault each, and what a
check says of them."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
from typing import List, Tuple


def run_check(script: str, *arguments: str) -> Tuple[int, List[str]]:
    """The check's status and the lines of its standard output."""
    result = subprocess.run([sys.executable, script, *arguments], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


class EditedCopies(unittest.TestCase):
    """A case with the built program's bytes, `original`, and a folder for its copies; the
    module's main sets `program`."""
    program = ""

    def setUp(self):
        work = tempfile.TemporaryDirectory(prefix="desctree-edited-copies-")
        self.addCleanup(work.cleanup)
        self.work = work.name
        with open(self.program, "rb") as file:
            self.original = file.read()

    def copy(self, name: str, data: bytes = None) -> str:
        """The path of a copy named for `name`, holding `data` (the original's bytes)."""
        path = os.path.join(self.work, name.replace(" ", "-") + ".exe")
        with open(path, "wb") as file:
            file.write(self.original if data is None else data)
        return path

    def edited(self, name: str, at: int, new_bytes: bytes) -> str:
        """A copy with `new_bytes` in place of the original's at offset `at`."""
        return self.copy(name, self.original[:at] + new_bytes + self.original[at + len(new_bytes):])


def main(case: type, parser: argparse.ArgumentParser, options: argparse.Namespace) -> None:
    """Reads the check's options and the built program into `options` and `case.program`,
    then runs the module's cases with the arguments left."""
    parser.add_argument("program")
    _, unittest_args = parser.parse_known_args(namespace=options)
    case.program = options.program
    unittest.main(argv=[sys.argv[0], *unittest_args])
