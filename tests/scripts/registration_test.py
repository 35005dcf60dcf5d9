#!/usr/bin/env python3
"""cmake/testing.cmake's registration, in a small project of its own: a configuration fails
while a test module or unit-test source is registered by no test, and names it; and
desctree_add_test() and desctree_tests_run_elsewhere() refuse what would register a test
other than it runs: RUNS that the command does not run, a test module run but not in RUNS, an
unknown kind, no TIMEOUT, a build that is none or this one. Each TIMEOUT is scaled by the
build's one factor."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

CMAKE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake")


# Every file of the small project registered: a test module by its path, a unit-test source by
# its program, the module again by its name given to a driver; the Windows modules run
# elsewhere.
EVERYTHING = """
desctree_add_test(e2e normal_run RUNS tests/e2e/normal_run_test.py TIMEOUT 10
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/normal_run_test.py)
desctree_add_test(unit line_reader RUNS tests/unit/line_reader_test.cpp TIMEOUT 30
  COMMAND ${CMAKE_CURRENT_BINARY_DIR}/line_reader_test.exe --gtest_brief=1)
desctree_add_test(memcheck e2e RUNS tests/e2e/normal_run_test.py TIMEOUT 10
  COMMAND python3 run_e2e.py normal_run_test)
desctree_tests_run_elsewhere(WHERE windows FILES tests/windows/*_test.py)
"""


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

    def configure(self, registrations: str, *settings: str) -> subprocess.CompletedProcess:
        with open(os.path.join(self.project, "CMakeLists.txt"), "w") as file:
            file.write("cmake_minimum_required(VERSION 3.25)\n"
                       "project(registration LANGUAGES NONE)\n"
                       "include(CTest)\n"
                       "include(cmake/testing.cmake)\n"
                       f"{registrations}\n"
                       "desctree_check_every_test_registered()\n")
        return subprocess.run(["cmake", "-S", self.project, "-B", self.build, *settings],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)

    def registered(self, *names: str) -> str:
        """Registrations of the files `names` (under tests/), each run by its path."""
        return "\n".join(f"desctree_add_test(e2e {os.path.splitext(os.path.basename(n))[0]} "
                         f"RUNS tests/{n} TIMEOUT 10 "
                         f"COMMAND python3 ${{CMAKE_CURRENT_SOURCE_DIR}}/tests/{n})"
                         for n in names)

    def assertRefused(self, result: subprocess.CompletedProcess, message: str) -> None:
        """The configuration failed with `message`, whose lines CMake may have broken."""
        output = result.stdout.decode()
        self.assertNotEqual(result.returncode, 0, output)
        self.assertIn(" ".join(message.split()), " ".join(output.split()))

    def test_each_module_and_source_registered_or_run_elsewhere_configures(self):
        result = self.configure(EVERYTHING)
        self.assertEqual(result.returncode, 0, result.stdout.decode())

    def test_each_timeout_is_scaled_by_the_builds_factor(self):
        # A coverage build runs the programs at half speed, and valgrind at a quarter of that.
        result = self.configure(EVERYTHING, "-DDESCTREE_COVERAGE=ON")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=self.build, check=True,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE).stdout
        properties = {test["name"]: {p["name"]: p["value"] for p in test["properties"]}
                      for test in json.loads(listing)["tests"]}
        self.assertEqual({name: (found["TIMEOUT"], found["LABELS"],
                                 [v for v in found["ENVIRONMENT"] if "FACTOR" in v])
                          for name, found in properties.items()}, {
            "e2e.normal_run": (20, ["e2e"], ["DESCTREE_TEST_TIMEOUT_FACTOR=2"]),
            "unit.line_reader": (60, ["unit"], ["DESCTREE_TEST_TIMEOUT_FACTOR=2"]),
            "memcheck.e2e": (80, ["memcheck"], ["DESCTREE_TEST_TIMEOUT_FACTOR=8"]),
        })

    def test_what_registers_a_test_other_than_it_runs_fails(self):
        open(os.path.join(self.project, "driven_test.py"), "w").close()
        source = self.project
        for registration, message in [
            ("desctree_add_test(e2e normal_run RUNS tests/e2e/normal_run_test.py TIMEOUT 10 "
             "COMMAND python3 run_e2e.py)",
             f"e2e.normal_run: RUNS names {source}/tests/e2e/normal_run_test.py, which its "
             "command does not run"),
            ("desctree_add_test(e2e normal_run RUNS tests/e2e/normal_run_test.py TIMEOUT 10 "
             "COMMAND python3 tests/e2e/normal_run_test.py tests/unit/line_reader_test.cpp)",
             f"e2e.normal_run runs {source}/tests/unit/line_reader_test.cpp, which its RUNS "
             "does not name"),
            ("desctree_add_test(e2e driven TIMEOUT 10 COMMAND python3 run.py driven_test)",
             f"e2e.driven runs {source}/driven_test.py, which its RUNS does not name"),
            ("desctree_add_test(kind normal_run TIMEOUT 10 COMMAND true)",
             "kind.normal_run: the kind kind is none of: unit e2e fault memcheck fuzz windows "
             "packages scripts docs"),
            ("desctree_add_test(e2e normal_run COMMAND true)",
             "desctree_add_test(e2e normal_run): a COMMAND, a TIMEOUT and no other words than "
             "the options, not:"),
            ("desctree_add_test(e2e normal_run LABELS slow TIMEOUT 10 COMMAND true)",
             "desctree_add_test(e2e normal_run): a COMMAND, a TIMEOUT and no other words than "
             "the options, not: LABELS;slow"),
            ("desctree_tests_run_elsewhere(WHERE Windows FILES tests/windows/*_test.py)",
             "desctree_tests_run_elsewhere(WHERE Windows): no such build; the builds: linux "
             "windows release runnable"),
            ("desctree_tests_run_elsewhere(WHERE windows linux FILES tests/windows/*_test.py)",
             "desctree_tests_run_elsewhere(WHERE linux FILES tests/windows/*_test.py): this "
             "build is a linux build, which must run them"),
            ("desctree_tests_run_elsewhere(WHERE windows FILES tests/windows/*_tset.py)",
             f"desctree_tests_run_elsewhere(... FILES {source}/tests/windows/*_tset.py): "
             "no such file"),
            ('desctree_tests_run_elsewhere("the Windows builds" tests/windows/*_test.py)',
             "desctree_tests_run_elsewhere(WHERE build... FILES pattern...), not: "
             "the Windows builds;tests/windows/*_test.py"),
        ]:
            with self.subTest(registration):
                self.assertRefused(self.configure(registration + "\n" + EVERYTHING), message)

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
        self.assertEqual(self.configure(EVERYTHING).returncode, 0)
        open(os.path.join(self.project, "tests", "e2e", "added_test.py"), "w").close()
        result = subprocess.run(["cmake", "--build", self.build], stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertNotEqual(result.returncode, 0, result.stdout.decode())
        self.assertIn("tests/e2e/added_test.py", result.stdout.decode())

    def test_a_registration_of_a_missing_file_fails(self):
        result = self.configure(self.registered("e2e/missing_test.py"))
        self.assertNotEqual(result.returncode, 0)
        self.assertRefused(result, f"e2e.missing_test runs {self.project}/tests/e2e/"
                                   "missing_test.py, which is not there")


if __name__ == "__main__":
    unittest.main()
