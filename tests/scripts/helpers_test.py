#!/usr/bin/env python3
"""The test helpers' own contracts (tests/support/python/desctree_testing): a run past its
time limit fails the test, a held run's wait has a limit too, the assertions compare whole,
a skip skips only where its feature is missing (or present, for "not with") and the driver
fails a skip that names a feature wrongly, the fault log is read as the fault injection
writes it, and the settings are built from the driver's command line."""

import io
import os
import re
import select
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from desctree_testing import driver, faults, features, held_files, run, settings, skips, timeouts
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import ABSENT, NORMAL_STDOUT
from desctree_testing.features import Feature
from desctree_testing.workspace import Paths

SLEEPER = [sys.executable, "-c", "import time; time.sleep(60)"]
STOPS_ITSELF = [sys.executable, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGSTOP)"]


def scratch_paths(test: unittest.TestCase) -> Paths:
    """A current directory of the test's own for a process that is not the program."""
    folder = tempfile.TemporaryDirectory(prefix="desctree-helpers-")
    test.addCleanup(folder.cleanup)
    return Paths(folder.name, folder.name + "/d2004.bin", folder.name + "/desctree.txt")


class TimeLimits(unittest.TestCase):
    def test_a_run_past_its_limit_fails_the_test_and_is_killed(self):
        paths = scratch_paths(self)
        process = run.start(paths, command_words=SLEEPER)
        with self.assertRaises(AssertionError) as raised:
            run.finish(process, paths, timeout=0.5)
        self.assertTrue(str(raised.exception).startswith("no end within 0.5 s"),
                        str(raised.exception))
        self.assertEqual(process.returncode, -9)

    def test_collect_past_its_limit_raises_with_what_came(self):
        paths = scratch_paths(self)
        words = [sys.executable, "-c", "import sys, time; sys.stdout.write('said');"
                 "sys.stdout.flush(); time.sleep(60)"]
        with run.running(paths, command_words=words) as process:
            # Once its words are in the pipe, however slow the machine.
            select.select([process.stdout], [], [], timeouts.WAIT)
            with self.assertRaises(subprocess.TimeoutExpired) as raised:
                run.collect(process, timeout=0.5)
        self.assertEqual(raised.exception.stdout, b"said")

    def test_the_wait_for_a_held_run_has_a_limit(self):
        paths = scratch_paths(self)
        with run.running(paths, command_words=SLEEPER) as process:
            with self.assertRaises(AssertionError) as raised:
                faults.stopped(process, limit=0.3)
        self.assertEqual(str(raised.exception), "the run neither stopped nor ended within 0.3 s")

    def test_the_wait_for_a_held_run_tells_a_stop_from_an_end(self):
        paths = scratch_paths(self)
        cases = [("stops", STOPS_ITSELF, True), ("ends", [sys.executable, "-c", ""], False)]
        for name, words, stops in cases:
            with self.subTest(name), run.running(paths, command_words=words) as process:
                self.assertEqual(faults.stopped(process, limit=30), stops)


def fake_holder(test: unittest.TestCase, body: str) -> str:
    """A program in place of hold_file that runs the Python `body`."""
    folder = tempfile.TemporaryDirectory(prefix="desctree-holder-")
    test.addCleanup(folder.cleanup)
    path = os.path.join(folder.name, "hold_file")
    with open(path, "w", encoding="utf-8") as file:
        file.write(f"#!{sys.executable}\n{body}\n")
    os.chmod(path, 0o755)
    return path


class HeldFiles(unittest.TestCase):
    def hold(self, body: str, limit: float = timeouts.HOLD):
        holder = fake_holder(self, body)
        with settings.replaced(holder=holder, launcher=()), \
                mock.patch.object(held_files.timeouts, "HOLD", limit):
            with held_files.held_by_another_program("desctree.txt", "read", "read")(
                    scratch_paths(self)):
                return "held"

    def test_the_holder_must_say_held_within_its_limit(self):
        with self.assertRaises(AssertionError) as raised:
            self.hold("import time; time.sleep(60)", limit=0.5)
        self.assertEqual(str(raised.exception), "hold_file said nothing within 0.5 s")

    def test_a_holder_that_holds_lets_the_run_go_on(self):
        self.assertEqual(self.hold("import sys; print('held', flush=True); sys.stdin.read()"),
                         "held")

    def test_a_holder_that_cannot_open_fails_the_test(self):
        with self.assertRaises(AssertionError) as raised:
            self.hold("print('cannot open', flush=True)")
        self.assertEqual(str(raised.exception),
                         "hold_file could not open desctree.txt: b'cannot open\\n'")


def result_with(stdout: bytes = NORMAL_STDOUT, status: int = 0, table=ABSENT,
                stderr: bytes = b"") -> run.RunResult:
    return run.RunResult(stdout, status, table, stderr, ["desctree"])


class Assertions(unittest.TestCase):
    def setUp(self):
        self.checker = DesctreeTestCase()
        replaced = settings.replaced(launcher=())  # standard error is the program's alone
        replaced.__enter__()
        self.addCleanup(replaced.__exit__, None, None, None)

    def assertAccepted(self, check, accepted: bool):
        if accepted:
            check()
        else:
            self.assertRaises(self.checker.failureException, check)

    def test_the_table_is_compared_whole_and_absent_means_none(self):
        cases = [  # the table left, the table expected, accepted
            (ABSENT, ABSENT, True), (b"", ABSENT, False), (b"a\r\n", ABSENT, False),
            (ABSENT, b"", False), (b"a\r\n", b"a\r\n", True), (b"a\r\nb", b"a\r\n", False),
            (b"a\r\n", b"a\r\nb", False), (b"b\r\n", b"a\r\n", False),
        ]
        for left, wanted, accepted in cases:
            with self.subTest(left=left, wanted=wanted):
                self.assertAccepted(lambda: self.checker.assertTable(result_with(table=left),
                                                                     wanted), accepted)

    def test_a_pattern_must_match_standard_output_whole(self):
        cases = [(rb"Begin\r\nEnd\r\n", True), (rb"Begin\r\n", False), (rb"End\r\n", False),
                 (rb"Begin\r\nE", False), (rb"Begin\r\n\w+\r\n", True)]
        for pattern, accepted in cases:
            with self.subTest(pattern=pattern):
                self.assertAccepted(lambda: self.checker.assertStdout(
                    result_with(), re.compile(pattern)), accepted)

    def test_a_run_is_held_to_its_output_status_table_and_empty_standard_error(self):
        cases = [
            ("as expected", result_with(), True),
            ("other bytes", result_with(stdout=NORMAL_STDOUT + b"x"), False),
            ("another status", result_with(status=1), False),
            ("a table", result_with(table=b""), False),
            ("standard error", result_with(stderr=b"warning\n"), False),
        ]
        for name, result, accepted in cases:
            with self.subTest(name):
                self.assertAccepted(
                    lambda: self.checker.assertRun(result, NORMAL_STDOUT, 0, ABSENT), accepted)


def outcome_of(case: type, runner_result: type = unittest.TestResult) -> unittest.TestResult:
    """Runs the cases of `case` into a result of `runner_result`."""
    result = (runner_result() if runner_result is unittest.TestResult
              else runner_result(io.StringIO(), False, 0))
    unittest.defaultTestLoader.loadTestsFromTestCase(case).run(result)
    return result


def fault_build(present: bool):
    return settings.replaced(fault_program="/the/fault/build" if present else "")


class Skips(unittest.TestCase):
    def test_a_fault_case_runs_exactly_where_the_fault_build_is(self):
        ran = []

        class Case(unittest.TestCase):
            @skips.needs_fault_program
            def test_it(self):
                ran.append(True)

        for present in (True, False):
            ran.clear()
            with self.subTest(fault_build=present), fault_build(present):
                result = outcome_of(Case)
                self.assertEqual(ran, [True] if present else [])
                self.assertEqual([reason for _, reason in result.skipped], [] if present else [
                    skips.needs_reason(Feature.FAULT_PROGRAM, skips.FAULT_CASE)])

    def test_a_class_needing_a_feature_skips_each_case_without_it(self):
        ran = []

        @skips.needs(Feature.FAULT_PROGRAM, "why")
        class Case(unittest.TestCase):
            def setUp(self):
                ran.append("setUp")

            def test_one(self):
                ran.append("one")

        for present, expected in ((True, ["setUp", "one"]), (False, [])):
            ran.clear()
            with self.subTest(fault_build=present), fault_build(present):
                result = outcome_of(Case)
                self.assertEqual(ran, expected)
                self.assertEqual(len(result.skipped), 0 if present else 1)

    def test_not_with_skips_only_with_the_feature(self):
        ran = []

        class Case(unittest.TestCase):
            @skips.not_with(Feature.VALGRIND, "no room")
            def test_it(self):
                ran.append(True)

        for launcher, skipped in (((), False), (("valgrind", "--quiet"), True)):
            ran.clear()
            with self.subTest(launcher=launcher), settings.replaced(launcher=launcher):
                result = outcome_of(Case)
                self.assertEqual(ran, [] if skipped else [True])
                self.assertEqual([reason for _, reason in result.skipped],
                                 ["not with valgrind: no room"] if skipped else [])


class DriverHoldsSkipsToFeatures(unittest.TestCase):
    """The driver's result counts a skip that names a feature wrongly as a failure, whatever
    raised it: a skip decorator turned the wrong way round fails the run."""

    def test_a_skip_is_held_to_the_features_of_the_run(self):
        needs = skips.needs_reason(Feature.FAULT_PROGRAM, "why")
        not_with = skips.not_with_reason(Feature.FAULT_PROGRAM, "why")
        cases = [  # the skip's reason, whether the run has the fault build, a failure
            (needs, False, False), (needs, True, True),
            (not_with, True, False), (not_with, False, True),
            ("cannot mount a tmpfs: refused", True, False),
            ("needs no such feature: why", True, False),
        ]
        for reason, present, fails in cases:

            class Case(unittest.TestCase):
                def test_it(self):
                    raise unittest.SkipTest(reason)

            with self.subTest(reason=reason, fault_build=present), fault_build(present):
                result = outcome_of(Case, driver.FeatureCheckedResult)
                self.assertEqual((len(result.failures), len(result.skipped)),
                                 (1, 0) if fails else (0, 1))
                if fails:
                    self.assertIn(f"skipped ({reason}), but the run", result.failures[0][1])

    def test_every_feature_is_spelt_so_that_the_driver_reads_it_back(self):
        for feature in Feature:
            with self.subTest(feature), settings.replaced():
                have = features.has(feature)
                self.assertIsNone(skips.reason_contradicts(
                    (skips.not_with_reason if have else skips.needs_reason)(feature, "why")))
                self.assertIsNotNone(skips.reason_contradicts(
                    (skips.needs_reason if have else skips.not_with_reason)(feature, "why")))


class FaultLog(unittest.TestCase):
    def test_reads_each_line_as_the_fault_injection_writes_it(self):
        # As fault_injection.cpp's Record() writes them: "call path WHAT", madvise's two words.
        log = ("write desctree.txt EIO\nstat desctree.txt remove\nmadvise EINVAL\n"
               "realloc - EIO\nopen /mnt/c/tesk/mesh/d2004.bin EINTR\n")
        expected = [faults.Fault("write", "desctree.txt", "EIO"),
                    faults.Fault("stat", "desctree.txt", "remove"),
                    faults.Fault("madvise", "EINVAL"), faults.Fault("realloc", "-", "EIO"),
                    faults.Fault("open", "/mnt/c/tesk/mesh/d2004.bin", "EINTR")]
        self.assertEqual(faults.parse_log(log), expected)
        self.assertEqual("".join(map(faults.log_line, expected)), log)
        self.assertEqual(expected[4].name, "d2004.bin")

    def test_refuses_a_line_that_is_no_fault(self):
        for line in ("write\n", "write a b c\n", "\n"):
            with self.subTest(line=line):
                self.assertRaises(AssertionError, faults.parse_log, line)

    def test_a_held_run_is_set_by_its_call_number_and_how(self):
        self.assertEqual(faults.held_at("fcntl", 2, "stop"),
                         {"DESCTREE_FAULT_CALLS": "fcntl", "DESCTREE_FAULT_AT": "2:stop"})
        self.assertEqual(faults.environment(persistent_from="7", console=True, log="/l"),
                         {"DESCTREE_FAULT_FROM": "7", "DESCTREE_FAULT_CONSOLE": "1",
                          "DESCTREE_FAULT_LOG": "/l"})


class Settings(unittest.TestCase):
    def test_built_once_from_the_command_line(self):
        parser = driver.argument_parser("")
        options = parser.parse_args([
            "--program", "/b/desctree", "--drive-c", "/b/drive_c", "--launcher",
            "valgrind --quiet '--log-file=a b'", "--unprivileged-launcher", "env A=1 wine",
            "--fault-program", "/b/fault", "--sanitized"])
        self.assertEqual(settings.from_options(options), settings.Settings(
            program="/b/desctree", drive_c="/b/drive_c",
            launcher=("valgrind", "--quiet", "--log-file=a b"),
            unprivileged_launcher=("env", "A=1", "wine"), fault_program="/b/fault",
            sanitized=True))

    def test_replaced_settings_hold_only_inside_the_block(self):
        before = settings.current
        with settings.replaced(program="/elsewhere", launcher=("valgrind",)):
            self.assertEqual(settings.current.program, "/elsewhere")
            self.assertTrue(features.has(Feature.VALGRIND))
        self.assertIs(settings.current, before)
        self.assertRaises(AttributeError, setattr, settings.current, "program", "/x")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
