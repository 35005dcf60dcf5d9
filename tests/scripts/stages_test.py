#!/usr/bin/env python3
"""scripts/stages.py on graphs of its own: the graph checked before any stage starts; the
stages named run with those they need; a failing or killed stage, or a signal to the runner,
ends every other stage at once with the processes it started (those that left its process
group, and those that ignore SIGTERM, too), and every log is shown."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from desctree_testing import terminal, timeouts

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")


def still_there(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def end(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def runner_program(work: str, graph: str, run: str) -> list:
    """The command that runs `run` (Python, on the stages module) once `graph` (Python,
    with WORK naming the folder `work`) has defined STAGES."""
    program = textwrap.dedent("""\
        import sys
        from stages import STAGES, Stage, run, selected
        WORK = {work!r}
        {graph}
        sys.exit({run})
        """).format(work=work, graph=textwrap.dedent(graph), run=run)
    return [sys.executable, "-c", program]


class StagesTestCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        os.mkfifo(self.path("ready"))
        self.addCleanup(self.end_leftovers)

    def path(self, name: str) -> str:
        return os.path.join(self.work.name, name)

    def runner_options(self) -> dict:
        return dict(cwd=self.work.name, env=dict(os.environ, PYTHONPATH=SCRIPTS),
                    stdin=subprocess.DEVNULL)

    def run_graph(self, graph: str, run: str = 'run(STAGES, "logs")'):
        """Runs stages.py's `run` on the stages that `graph` defines, in the test's
        directory, with WORK naming it."""
        return subprocess.run(runner_program(self.work.name, graph, run), **self.runner_options(),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeouts.RUN)

    def output_of(self, result) -> str:
        self.assertEqual(result.stderr, b"")
        return result.stdout.decode()

    def recorded_pids(self) -> list:
        """The processes that a stage wrote to `pids`."""
        with open(self.path("pids")) as file:
            return [int(line) for line in file]

    def end_leftovers(self) -> None:
        """Kills what a runner that failed its test left of the processes in `pids`."""
        if os.path.exists(self.path("pids")):
            for pid in self.recorded_pids():
                end(pid)


class StopTogether(StagesTestCase):
    def test_a_failing_stage_ends_the_others_and_shows_their_logs(self):
        # "sleeper" starts a child, a child in a session of its own and a grandchild, and its
        # subshell says so through the pipe "ready" once the last of them is recorded;
        # "failing" fails once they are there.
        result = self.run_graph("""
            STAGES = (
                Stage("first", "echo first ran"),
                Stage("sleeper",
                      "cd " + WORK + "; sleep 1000 & echo $! >pids; "
                      "setsid sleep 1000 & echo $! >>pids; "
                      "(sleep 1000 & echo $! >>pids; echo sleeper started; echo >ready; wait) & "
                      "wait", needs=("first",)),
                Stage("failing", "read -r _ <" + WORK + "/ready; echo planted failure; exit 3",
                      needs=("first",)),
                Stage("later", "touch " + WORK + "/later_ran", needs=("failing",)),
            )
            """)
        output = self.output_of(result)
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
        pids = self.recorded_pids()
        self.assertEqual(len(pids), 3)
        self.assertEqual([pid for pid in pids if still_there(pid)], [])

    def test_a_stage_killed_by_a_signal_fails(self):
        # The stage's top process, which gives its status, is killed; its shell goes on and
        # ends with status 0.
        result = self.run_graph("""
            STAGES = (
                Stage("killed", "kill -KILL $PPID; exit 0"),
                Stage("later", "touch " + WORK + "/later_ran", needs=("killed",)),
            )
            """)
        output = self.output_of(result)
        self.assertEqual(result.returncode, 1, output)
        self.assertIn("===== stage killed: killed by SIGKILL (build/stages/killed.log)\n", output)
        self.assertIn("] not started: later\n", output)
        self.assertTrue(output.endswith("] failed: stage killed\n"), output)
        self.assertFalse(os.path.exists(self.path("later_ran")))

    def test_a_stage_that_ignores_sigterm_is_ended_too(self):
        result = self.run_graph("""
            STAGES = (
                Stage("stubborn", "cd " + WORK + "; trap '' TERM; echo $PPID >pids; "
                      "echo $$ >>pids; sleep 1000 & echo $! >>pids; echo >ready; wait"),
                Stage("failing", "read -r _ <" + WORK + "/ready; exit 3"),
            )
            """)
        output = self.output_of(result)
        self.assertEqual(result.returncode, 1, output)
        self.assertIn("===== stage stubborn: ended, since stage failing", output)
        pids = self.recorded_pids()
        self.assertEqual(len(pids), 3)
        self.assertEqual([pid for pid in pids if still_there(pid)], [])


class Interrupted(StagesTestCase):
    """The runner, signalled as Ctrl-C, a kill or a closed terminal would, while a stage and
    its child run."""

    def test_a_signal_to_the_runner_ends_every_stage(self):
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(signum).name):
                try:
                    self.assertEndsOn(signum)
                finally:
                    self.end_leftovers()

    def assertEndsOn(self, signum: int) -> None:
        graph = """
            STAGES = (
                Stage("sleeper", "cd " + WORK + "; echo $PPID >pids; echo $$ >>pids; "
                      "sleep 1000 & echo $! >>pids; echo >ready; wait"),
                Stage("later", "touch " + WORK + "/later_ran", needs=("sleeper",)),
            )
            """
        runner = subprocess.Popen(runner_program(self.work.name, graph, 'run(STAGES, "logs")'),
                                  **self.runner_options(), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self.addCleanup(runner.wait)
        self.addCleanup(end, runner.pid)
        with runner.stdout, runner.stderr:
            # The runner has the stage once it says so, and the stage has its child once it
            # writes to the pipe "ready".
            shown = terminal.read_until(runner.stdout.fileno(), b"stage sleeper: started\n",
                                        timeouts.WAIT)
            self.assertIn(b"stage sleeper: started\n", shown)
            ready = os.open(self.path("ready"), os.O_RDONLY | os.O_NONBLOCK)
            try:
                self.assertTrue(select.select([ready], [], [], timeouts.WAIT)[0])
                self.assertEqual(os.read(ready, 1), b"\n")
            finally:
                os.close(ready)
            pids = self.recorded_pids()
            runner.send_signal(signum)
            status = runner.wait(timeouts.WAIT)
            output = (shown + runner.stdout.read()).decode()
            self.assertEqual(runner.stderr.read(), b"")
        name = signal.Signals(signum).name
        self.assertEqual(status, 1, output)
        self.assertIn(f"===== stage sleeper: ended, since interrupted ({name})", output)
        self.assertIn("] not started: later\n", output)
        self.assertTrue(output.endswith(f"] failed: interrupted ({name})\n"), output)
        self.assertEqual(len(pids), 3)
        self.assertEqual([pid for pid in pids if still_there(pid)], [])
        self.assertFalse(os.path.exists(self.path("later_ran")))


class Graph(StagesTestCase):
    def test_the_stages_start_in_the_order_of_the_graph(self):
        result = self.run_graph("""
            def step(name):
                return "echo " + name + " >>" + WORK + "/order"
            STAGES = (
                Stage("c", step("c"), needs=("b",), after=("a",)),
                Stage("b", step("b"), after=("a",)),
                Stage("a", step("a")),
            )
            """)
        self.assertEqual(result.returncode, 0, self.output_of(result))
        with open(self.path("order")) as file:
            self.assertEqual(file.read(), "a\nb\nc\n")
        self.assertRegex(self.output_of(result), r"\nall stages: \d+ s\n$")

    def test_a_wrong_graph_fails_before_any_stage_starts(self):
        cases = [
            ('Stage("b", step("b"), needs=("aa",))', "stage b: needs aa, which is no stage"),
            ('Stage("b", step("b"), after=("aa",))', "stage b: after aa, which is no stage"),
            ('Stage("a", step("a"))', "two stages are named a"),
            ('Stage("b", step("b"), needs=("c",)), Stage("c", step("c"), after=("b",))',
             "stages wait for each other: b -> c -> b"),
            ('Stage("b", step("b"), needs=("b",))', "stages wait for each other: b -> b"),
            ('Stage("b", step("b"), after="a")', "stage b: after 'a' is a string, not a tuple "
             "of names"),
            ('Stage("b", ("a",), step("b"))', "stage b: its command ('a',) is no string"),
        ]
        for stages, message in cases:
            with self.subTest(message):
                result = self.run_graph(f"""
                    def step(name):
                        return "echo " + name + " >>" + WORK + "/order"
                    STAGES = (Stage("a", step("a")), {stages})
                    """)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, b"", f"stages: {message}\n".encode()))
                self.assertEqual(os.listdir(self.work.name), ["ready"])

    def test_the_stages_named_run_with_those_they_need(self):
        # "b" only comes after "a", which is not named: it starts at once.
        result = self.run_graph("""
            def step(name):
                return "echo " + name + " >>" + WORK + "/order"
            STAGES = (
                Stage("a", step("a")),
                Stage("built", step("built")),
                Stage("b", step("b"), needs=("built",), after=("a",)),
                Stage("c", step("c"), needs=("b",)),
            )
            """, run='run(selected(STAGES, ["c"]), "logs")')
        output = self.output_of(result)
        self.assertEqual(result.returncode, 0, output)
        self.assertTrue(output.startswith("stages: also built b, which the stages named need\n"),
                        output)
        with open(self.path("order")) as file:
            self.assertEqual(file.read(), "built\nb\nc\n")

    def test_an_unknown_stage_named_fails_naming_it(self):
        result = self.run_graph("""
            STAGES = (Stage("a", "true"), Stage("b", "true"))
            """, run='run(selected(STAGES, ["a", "bb"]), "logs")')
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, b"", b"stages: no stage bb; the stages: a b\n"))

    def test_a_stage_of_the_test_run_named_runs_with_the_builds_it_uses(self):
        # scripts/test.sh dev cpu-models: the emulated processors run the dev build's and
        # windows-x86's programs, so windows-x86 is built beside dev, before cpu-models.
        result = self.run_graph("""
            import dataclasses
            STAGES = tuple(dataclasses.replace(stage, skips_of="", command="echo "
                                               + stage.name + " >>" + WORK + "/order")
                           for stage in STAGES)
            """, run='run(selected(STAGES, ["dev", "cpu-models"]), "logs")')
        output = self.output_of(result)
        self.assertEqual(result.returncode, 0, output)
        self.assertTrue(output.startswith("stages: also windows-x86, which the stages named "
                                          "need\n"), output)
        with open(self.path("order")) as file:
            order = file.read().splitlines()
        self.assertEqual((sorted(order[:2]), order[2:]), (["dev", "windows-x86"], ["cpu-models"]))


if __name__ == "__main__":
    unittest.main()
