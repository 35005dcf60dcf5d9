#!/usr/bin/env python3
"""The check before a run as nobody: it names what nobody could not reach of the program, the
launcher's files (valgrind's tools among them), the current directory and the descriptor file,
so that such a run skips with the reason in place of failing for it."""

import os
import shutil
import stat
import tempfile
import unittest
from unittest import mock

from desctree_testing import driver, settings, users
from desctree_testing.workspace import Paths

READABLE = 0o644
RUNNABLE = 0o755
OWNERS_ONLY = 0o700


class UnreachableForNobody(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="desctree-nobody-reach-")
        self.addCleanup(shutil.rmtree, self.root)
        os.chmod(self.root, RUNNABLE)
        self.program = self.file("build/desctree", RUNNABLE)
        self.valgrind = self.file("tools/bin/valgrind", RUNNABLE)
        self.tool = self.file("tools/lib/memcheck-amd64-linux", READABLE)
        self.paths = Paths(self.folder("runs/run"), self.file("drive_c/d2004.bin", READABLE),
                           os.path.join(self.root, "runs", "run", "desctree.txt"))
        environment = mock.patch.dict(os.environ,
                                      {"VALGRIND_LIB": os.path.dirname(self.tool)})
        environment.start()
        self.addCleanup(environment.stop)

    def folder(self, name: str) -> str:
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        for each in (path, os.path.dirname(path)):
            os.chmod(each, RUNNABLE)
        return path

    def file(self, name: str, mode: int) -> str:
        path = os.path.join(self.folder(os.path.dirname(name)), os.path.basename(name))
        with open(path, "wb"):
            pass
        os.chmod(path, mode)
        return path

    def unreachable(self, launcher) -> list:
        with settings.replaced(program=self.program, launcher=tuple(launcher)):
            return users.unreachable_for_nobody(self.paths, launcher)

    def test_names_each_file_and_folder_nobody_cannot_reach(self):
        cases = {
            "all reachable": (None, 0, []),
            "the program's folder": ("build", OWNERS_ONLY, ["build"]),
            "the program": ("build/desctree", OWNERS_ONLY, ["build/desctree"]),
            "valgrind's folder": ("tools/bin", OWNERS_ONLY, ["tools/bin"]),
            "a tool of valgrind's": ("tools/lib/memcheck-amd64-linux", 0o600,
                                     ["tools/lib/memcheck-amd64-linux"]),
            "a folder above the current directory": ("runs", OWNERS_ONLY, ["runs"]),
            "the descriptor file's folder": ("drive_c", OWNERS_ONLY, ["drive_c"]),
        }
        for case, (name, mode, wanted) in cases.items():
            with self.subTest(case):
                if name is not None:
                    path = os.path.join(self.root, name)
                    before = stat.S_IMODE(os.stat(path).st_mode)
                    os.chmod(path, mode)
                found = self.unreachable([self.valgrind, "--quiet"])
                if name is not None:
                    os.chmod(path, before)
                self.assertEqual([os.path.relpath(each, self.root) for each in found], wanted)

    def test_without_a_launcher_only_the_program_and_the_runs_paths_count(self):
        os.chmod(os.path.dirname(self.valgrind), OWNERS_ONLY)
        self.assertEqual(self.unreachable([]), [])
        self.assertEqual(self.unreachable([self.valgrind]),
                         [os.path.dirname(self.valgrind)])


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
