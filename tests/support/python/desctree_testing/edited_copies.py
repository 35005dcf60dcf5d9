"""The tests of the checks of a built executable: copies of it with one fault each, and what a
check says of them. Each such module runs through driver.main, given checked_program's
argument and taking it with take_checked_program."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest
from typing import Callable, List, Tuple

from desctree_testing import pe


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

    def manifest(self) -> pe.Resource:
        """The original's one application manifest."""
        manifests = pe.resources(pe.parse(self.original, "RESOURCE"), pe.RT_MANIFEST)
        if len(manifests) != 1:
            raise AssertionError(f"the program has {len(manifests)} manifests, not 1")
        return manifests[0]

    def manifest_text(self) -> bytes:
        manifest = self.manifest()
        return self.original[manifest.offset:manifest.offset + manifest.size]

    def with_manifest(self, name: str, old: bytes, new: bytes) -> str:
        """A copy whose manifest has `new` in place of `old` (which it holds once), on one
        line: without the blanks between its elements, it fits where the original stood."""
        text = self.manifest_text()
        if text.count(old) != 1:
            raise AssertionError(f"the manifest holds {old!r} {text.count(old)} times")
        return self.copy(name, pe.with_resource_data(self.original, self.manifest(),
                                                     one_line(text.replace(old, new))))


def one_line(xml: bytes) -> bytes:
    """The XML text without the blanks and line breaks between its elements."""
    return re.sub(rb">\s+<", b"><", xml).strip()


def checked_program(parser: argparse.ArgumentParser) -> None:
    """Adds the argument that names the built program whose copies the check is given."""
    parser.add_argument("checked", metavar="PROGRAM", help="the built program")


def take_checked_program(case: type) -> Callable[[argparse.Namespace], None]:
    """The driver's `prepare` that gives `case` the program named."""
    def prepare(options: argparse.Namespace) -> None:
        case.program = options.checked
    return prepare
