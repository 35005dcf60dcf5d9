"""The tests of the checks of a built executable: copies of it with one fault each, and what a
check says of them. Each such module runs through driver.main, given checked_program's
argument and taking it with take_checked_program."""

import argparse
import os
import subprocess
import sys
import tempfile
import unittest
from typing import Callable, List, Tuple


def run_check(script: str, *arguments: str) -> Tuple[int, List[str]]:
    """The check's status and the lines of its standard output."""
    result = subprocess.run([sys.executable, script, *arguments], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


class EditedCopies(unittest.TestCase):
    """A case with the built program's bytes, `original`, and a folder for its copies;
    take_checked_program sets `program`."""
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


def checked_program(parser: argparse.ArgumentParser) -> None:
    """Adds the argument that names the built program whose copies the check is given."""
    parser.add_argument("checked", metavar="PROGRAM", help="the built program")


def take_checked_program(case: type) -> Callable[[argparse.Namespace], None]:
    """The driver's `prepare` that gives `case` the program named."""
    def prepare(options: argparse.Namespace) -> None:
        case.program = options.checked
    return prepare
