#!/usr/bin/env python3
"""scripts/stages.py with a failing stage planted: every other stage ends at once, with the
processes it started (those that left its process group too), and every log is shown."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from desctree_testing import driver

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def still_there(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


class StopTogether(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        os.mkfifo(self.path("sleeping"))

    def run_graph(self, graph: str):
        """Runs stages.run() on the stages that `graph` (Python) defines, in the test's
        directory."""
        program = textwrap.dedent("""\
            import sys
            from stages import Stage, run
            {graph}
            sys.exit(run(STAGES, "logs"))
            """).format(graph=textwrap.dedent(graph))
        return subprocess.run([sys.executable, "-c", program], cwd=self.work.name,
                              env=dict(os.environ, PYTHONPATH=SCRIPTS), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def path(self, name: str) -> str:
        return os.path.join(self.work.name, name)

    def test_a_failing_stage_ends_the_others_and_shows_their_logs(self):
        # "sleeper" starts a child, a child in a session of its own and a grandchild, says
        # so through the pipe "sleeping", and waits; "failing" fails once they are there.
        result = self.run_graph(f"""
            WORK = {self.work.name!r}
            STAGES = (
                Stage("first", (), "echo first ran"),
                Stage("sleeper", ("first",),
                      "cd " + WORK + "; sleep 1000 & echo $! >pids; "
                      "setsid sleep 1000 & echo $! >>pids; "
                      "(sleep 1000 & echo $! >>pids; wait) & "
                      "echo sleeper started; echo >sleeping; wait"),
                Stage("failing", ("first",),
                      "read -r _ <" + WORK + "/sleeping; echo planted failure; exit 3"),
                Stage("later", ("failing",), "touch " + WORK + "/later_ran"),
            )
            """)
        output = result.stdout.decode()
        self.assertEqual(result.returncode, 1, output)
        self.assertIn("===== stage first: passed", output)
        self.assertIn("first ran", output)
        self.assertIn("===== stage failing: failed with status 3", output)
        self.assertIn("planted failure", output)
        self.assertIn("===== stage sleeper: ended, since stage failing", output)
        self.assertIn("sleeper started", output)
        self.assertIn("not started: later", output)
        self.assertIn("failed: stage failing", output)
        self.assertFalse(os.path.exists(self.path("later_ran")))
        with open(self.path("pids")) as file:
            pids = [int(line) for line in file]
        self.assertEqual(len(pids), 3)
        self.assertEqual([pid for pid in pids if still_there(pid)], [])

    def test_the_stages_start_in_the_order_of_the_graph(self):
        result = self.run_graph(f"""
            WORK = {self.work.name!r}
            def step(name):
                return "echo " + name + " >>" + WORK + "/order"
            STAGES = (
                Stage("c", ("a", "b"), step("c")),
                Stage("b", ("a",), step("b")),
                Stage("a", (), step("a")),
            )
            """)
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        with open(self.path("order")) as file:
            self.assertEqual(file.read(), "a\nb\nc\n")
        self.assertRegex(result.stdout.decode(), r"\nall stages: \d+ s\n$")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
