#!/usr/bin/env python3
"""cmake/testing.cmake's check, in a small project of its own: a configuration fails while a
test module or unit-test source is registered by no test, and names it."""

import os
import shutil
import subprocess
import tempfile
import unittest

from desctree_testing import driver

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")


class EveryTestRegistered(unittest.TestCase):
    def setUp(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        self.project = os.path.join(work.name, "project")
        for folder in ("cmake", "tests/e2e", "tests/unit", "tests/windows"):
            os.makedirs(os.path.join(self.project, folder))
        for name in ("testing.cmake", "python.cmake"):
            shutil.copy(os.path.join(CMAKE_DIR, name), os.path.join(self.project, "cmake"))
        for name in ("e2e/normal_run_test.py", "unit/line_reader_test.cpp",
                     "windows/console_test.py"):
            open(os.path.join(self.project, "tests", name), "w").close()
        self.build = os.path.join(work.name, "build")

    def configure(self, registrations: str) -> subprocess.CompletedProcess:
        with open(os.path.join(self.project, "CMakeLists.txt"), "w") as file:
            file.write("cmake_minimum_required(VERSION 3.25)\n"
                       "project(registration LANGUAGES NONE)\n"
                       "include(CTest)\n"
                       "include(cmake/testing.cmake)\n"
                       f"{registrations}\n"
                       "desctree_check_every_test_registered()\n")
        return subprocess.run(["cmake", "-S", self.project, "-B", self.build],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    def registered(self, *names: str) -> str:
        return "\n".join(f"desctree_add_test(kind {n} RUNS tests/{n} COMMAND true)" for n in names)

    def test_each_module_and_source_registered_or_run_elsewhere_configures(self):
        elsewhere = '\ndesctree_tests_run_elsewhere("Windows" tests/windows/*_test.py)'
        result = self.configure(self.registered("e2e/normal_run_test.py",
                                                "unit/line_reader_test.cpp") + elsewhere)
        self.assertEqual(result.returncode, 0, result.stdout.decode())

    def test_an_unregistered_module_and_source_fail_the_configuration(self):
        result = self.configure(self.registered("e2e/normal_run_test.py"))
        output = result.stdout.decode()
        self.assertNotEqual(result.returncode, 0, output)
        self.assertIn("No test runs these", output)
        listed = output[output.index("No test runs these"):output.index("Call Stack")]
        self.assertIn("tests/unit/line_reader_test.cpp", listed)
        self.assertIn("tests/windows/console_test.py", listed)
        self.assertNotIn("normal_run_test.py", listed)

    def test_a_module_added_later_makes_the_build_configure_again_and_fail(self):
        everything = (self.registered("e2e/normal_run_test.py", "unit/line_reader_test.cpp")
                      + '\ndesctree_tests_run_elsewhere("Windows" tests/windows/*_test.py)')
        self.assertEqual(self.configure(everything).returncode, 0)
        open(os.path.join(self.project, "tests", "e2e", "added_test.py"), "w").close()
        result = subprocess.run(["cmake", "--build", self.build], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertNotEqual(result.returncode, 0, result.stdout.decode())
        self.assertIn("tests/e2e/added_test.py", result.stdout.decode())

    def test_a_registration_of_a_missing_file_fails(self):
        result = self.configure(self.registered("e2e/missing_test.py"))
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stdout.decode(),
                         r"kind\.e2e/missing_test\.py runs\s+\S*/tests/e2e/missing_test\.py,"
                         r" which is not there")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
