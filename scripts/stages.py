#!/usr/bin/env python3
"""Runs the stages of scripts/test.sh, each as soon as the stages it waits for have passed.

usage: stages.py [STAGE...]

STAGES below is the stage graph: each stage's name, its command (bash), the stages whose work
it needs and those it comes after only to spread the load; both must have passed before it
starts. The graph is checked before any stage starts: a name that is no stage's, or stages
that wait for each other, end the run at once, named. Naming stages runs those and the
stages they need, in the graph's order. Each stage runs in a session and process group of
its own, under scripts/cpu_time.py, its output kept in build/stages/NAME.log and shown when
it ends. When a stage fails (or this script is interrupted), every other stage is ended with
all its processes, those that left its process group included, and the logs of all of them
are shown; the stages that had not started are named.
"""

import ctypes
import dataclasses
import os
import signal
import sys
import time
from typing import Dict, List, Sequence

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
PR_SET_CHILD_SUBREAPER = 36


@dataclasses.dataclass(frozen=True)
class Stage:
    name: str
    command: str  # run by bash in the source tree
    needs: Sequence[str] = ()  # the stages whose work it uses (a build, a package)
    after: Sequence[str] = ()  # the stages it waits for only to spread the processors' load
    skips_of: str = ""  # the build whose test run's skipped cases are named at the end

    def waits_for(self) -> Sequence[str]:
        return (*self.needs, *self.after)


def workflow(preset: str) -> str:
    return f"cmake --workflow --preset {preset}"


def package_checks(tree: str) -> str:
    """check_deb.py on the .deb of the release build `tree`, and check_linux_archive.py on
    its archive for other Linux systems against that .deb."""
    deb = f"{tree}/desctree_*.deb"
    return (f"python3 tests/packages/check_deb.py --build-tree {tree} {deb} && "
            f"python3 tests/packages/check_linux_archive.py {tree}/desctree-*-linux-*.tar.gz {deb}")


# The stage graph. The memcheck runs take one processor; the Windows test runs take one test
# at a time, so the twin's stage runs beside the product's; the second release build, made
# from the packages of all the release builds, follows them.
STAGES = (
    # the dev build and its tests, but for the memcheck runs
    Stage("dev", workflow("quick"), skips_of="dev"),
    Stage("memcheck", "ctest --preset memcheck", needs=("dev",), skips_of="dev"),
    # every test and the fuzzer under ASan and UBSan
    Stage("sanitize", workflow("sanitize"), after=("dev",), skips_of="sanitize"),
    # the .deb
    Stage("release", workflow("release"), after=("sanitize",)),
    # a minimal Debian 11 root, made once per machine (a minute's download) and kept
    Stage("debian-11-root", "tests/packages/debian_root.py bullseye"),
    # lintian, mandoc, its dates, the objects of its program; the archive for other Linux
    # systems against the .deb
    Stage("deb-checks", package_checks("build/release"), needs=("release",)),
    # the checks refusing copies of the .deb and of the archive made bad
    Stage("deb-check-refusals",
          "ctest --preset release -R '^packages\\.(deb|linux_archive)_check_refusals$'",
          needs=("release",), after=("deb-checks",), skips_of="release"),
    # the packaged program's address mapped with desctree-dbgsym
    Stage("deb-debug-file", "ctest --preset release -R '^packages\\.deb_debug_file$'",
          needs=("release",), after=("deb-check-refusals",), skips_of="release"),
    # the .deb installed by dpkg in the Debian 11 root, and the installed program's runs
    # there; after the other tests of the release build, whose tree it shares
    Stage("debian-11", "ctest --preset release -R '^packages\\.older_debian$'",
          needs=("release", "debian-11-root"), after=("deb-debug-file",), skips_of="release"),
    # the 64-bit ARM program, static as the release's, with the unit, end-to-end and fault
    # tests under qemu-aarch64; beside the Windows stages, which leave processors free
    Stage("arm64", workflow("arm64"), after=("deb-debug-file",), skips_of="arm64"),
    # its .deb, desctree-dbgsym and archive
    Stage("release-arm64", workflow("release-arm64"), after=("arm64",)),
    # check_deb.py and check_linux_archive.py on them
    Stage("arm64-checks", package_checks("build/release-arm64"), needs=("release-arm64",)),
    # desctree.exe for 32-bit Windows, with the tests under Wine
    Stage("windows-x86", workflow("windows-x86"), after=("deb-debug-file", "memcheck"),
          skips_of="windows-x86"),
    # its 64-bit twin
    Stage("windows-x64", workflow("windows-x64"), after=("deb-debug-file", "memcheck"),
          skips_of="windows-x64"),
    # the release built a second time from the first one's published files, as
    # docs/releases.md says, at another path, umask and clock
    Stage("second-release", "rm -rf build/second-release && "
          "tests/packages/check_reproducible.py --build build/second-release",
          needs=("release", "release-arm64", "windows-x86", "windows-x64")),
    # the unit tests and the sample on emulated processors of each vector width
    Stage("cpu-models", "tests/cpu_models/run_cpu_models.py --linux-build build/dev"
          " --windows-build build/windows-x86", needs=("dev", "windows-x86")),
    # the two releases compared byte for byte, the 64-bit ARM packages among them
    Stage("reproducible", "tests/packages/check_reproducible.py --compare build/second-release",
          needs=("release", "release-arm64", "windows-x86", "windows-x64", "second-release"),
          after=("cpu-models",)),
)


class GraphError(Exception):
    pass


def checked(stages: Sequence[Stage]) -> Sequence[Stage]:
    """`stages`, once each has a command and tuples of names, every name they wait for is a
    stage's, each name is one stage's and no stage waits for itself through others;
    GraphError names what is wrong."""
    by_name: Dict[str, Stage] = {}
    for stage in stages:
        if stage.name in by_name:
            raise GraphError(f"two stages are named {stage.name}")
        by_name[stage.name] = stage
    for stage in stages:
        if not isinstance(stage.command, str):  # the stage written in another form
            raise GraphError(f"stage {stage.name}: its command {stage.command!r} is no string")
        for field in ("needs", "after"):
            if isinstance(getattr(stage, field), str):
                raise GraphError(f"stage {stage.name}: {field} {getattr(stage, field)!r} is "
                                 "a string, not a tuple of names")
            for name in getattr(stage, field):
                if name not in by_name:
                    raise GraphError(f"stage {stage.name}: {field} {name}, which is no stage")
    done: set = set()

    def visit(stage: Stage, path: List[str]) -> None:
        if stage.name in path:
            cycle = path[path.index(stage.name):] + [stage.name]
            raise GraphError("stages wait for each other: " + " -> ".join(cycle))
        if stage.name not in done:
            for name in stage.waits_for():
                visit(by_name[name], path + [stage.name])
            done.add(stage.name)
    for stage in stages:
        visit(stage, [])
    return stages


class Interrupted(Exception):
    pass


def interrupted(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


def become_subreaper() -> None:
    """Processes that leave a stage's tree (daemons such as Wine's server) stay below this
    one, where they can be found and ended."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit(f"stages: prctl: {os.strerror(ctypes.get_errno())}")


def living_descendants(root: int) -> List[int]:
    """Every process below `root` that has not ended."""
    children: Dict[int, List[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as file:
                stat = file.read()
        except OSError:
            continue  # ended meanwhile
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            children.setdefault(int(parent), []).append(int(entry))
    found, below = [], children.get(root, [])
    while below:
        found += below
        below = [child for pid in below for child in children.get(pid, [])]
    return found


def end_every_stage() -> None:
    """Kills every process below this one and reaps them; orphans of a killed process come
    here (a subreaper) and are killed on the next round."""
    while True:
        for pid in living_descendants(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.wait()
        except ChildProcessError:
            return


def how_it_failed(wait_status: int) -> str:
    if os.WIFSIGNALED(wait_status):
        return f"killed by {signal.Signals(os.WTERMSIG(wait_status)).name}"
    return f"failed with status {os.waitstatus_to_exitcode(wait_status)}"


class Runner:
    def __init__(self, stages: Sequence[Stage], log_dir: str):
        self.stages = list(stages)
        self.log_dir = log_dir
        self.started = time.monotonic()
        self.running: Dict[int, Stage] = {}
        self.passed: set = set()

    def log_of(self, stage: Stage) -> str:
        return os.path.join(self.log_dir, stage.name + ".log")

    def say(self, text: str) -> None:
        print(f"[{time.monotonic() - self.started:6.1f} s] {text}", flush=True)

    def show_log(self, stage: Stage, heading: str) -> None:
        print(f"===== stage {stage.name}: {heading} (build/stages/{stage.name}.log)", flush=True)
        with open(self.log_of(stage), "rb") as file:
            sys.stdout.buffer.write(file.read())
        sys.stdout.flush()

    def start(self, stage: Stage) -> None:
        script = stage.command
        if stage.skips_of:  # name the cases that the build's test run skipped
            log = f"build/{stage.skips_of}/Testing/Temporary/LastTest.log"
            script = (f"({script}) || exit; [[ -f {log} ]] || exit 0; "
                      f"grep -h '^skipped: ' {log} | sed 's/^/{stage.skips_of}: /' || true")
        argv = [sys.executable, os.path.join(HERE, "cpu_time.py"), f"stage {stage.name}",
                "bash", "-c", "set -euo pipefail\n" + script]
        with open(self.log_of(stage), "wb") as log:
            pid = os.fork()
            if pid == 0:  # the stage: a session of its own, no terminal input
                try:
                    os.setsid()
                    os.chdir(SOURCE_DIR)
                    null = os.open(os.devnull, os.O_RDONLY)
                    os.dup2(null, 0)
                    os.dup2(log.fileno(), 1)
                    os.dup2(log.fileno(), 2)
                    signal.signal(signal.SIGINT, signal.SIG_DFL)
                    signal.signal(signal.SIGTERM, signal.SIG_DFL)
                    signal.signal(signal.SIGHUP, signal.SIG_DFL)
                    os.execv(argv[0], argv)
                finally:
                    os._exit(127)
        self.running[pid] = stage
        self.say(f"stage {stage.name}: started")

    def start_ready(self, pending: List[Stage]) -> None:
        for stage in list(pending):
            if all(name in self.passed for name in stage.waits_for()):
                pending.remove(stage)
                self.start(stage)

    def fail(self, failed: str, pending: List[Stage]) -> int:
        """Ends every stage still running and shows their logs."""
        ended = list(self.running.values())
        self.running.clear()
        end_every_stage()
        for stage in ended:
            self.show_log(stage, f"ended, since {failed}")
        if pending:
            self.say("not started: " + " ".join(stage.name for stage in pending))
        self.say(f"failed: {failed}")
        return 1

    def run(self) -> int:
        os.makedirs(self.log_dir, exist_ok=True)
        pending = list(self.stages)
        try:
            while pending or self.running:
                self.start_ready(pending)
                pid, wait_status = os.wait()
                stage = self.running.pop(pid, None)
                if stage is None:
                    continue  # an orphan of some stage, reaped
                if wait_status != 0:
                    self.show_log(stage, how_it_failed(wait_status))
                    return self.fail(f"stage {stage.name}", pending)
                self.passed.add(stage.name)
                self.show_log(stage, "passed")
        except Interrupted as signal_name:
            return self.fail(f"interrupted ({signal_name})", pending)
        except BaseException:
            self.fail("an error of stages.py", pending)
            raise
        print(f"all stages: {time.monotonic() - self.started:.0f} s", flush=True)
        return 0


def run(stages: Sequence[Stage], log_dir: str) -> int:
    """Runs `stages` by their graph, once it is checked; returns 0 when all passed."""
    try:
        checked(stages)
    except GraphError as error:
        sys.exit(f"stages: {error}")
    become_subreaper()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    return Runner(stages, log_dir).run()


def chosen(stages: Sequence[Stage], names: Sequence[str]) -> List[Stage]:
    """The stages named and every stage they need, directly or not; of what each comes
    after, only the stages chosen stay."""
    by_name = {stage.name: stage for stage in checked(stages)}
    unknown = [name for name in names if name not in by_name]
    if unknown:
        raise GraphError(f"no stage {' '.join(unknown)}; the stages: {' '.join(by_name)}")
    wanted, more = set(), list(names)
    while more:
        name = more.pop()
        if name not in wanted:
            wanted.add(name)
            more += by_name[name].needs
    return [dataclasses.replace(stage, after=[name for name in stage.after if name in wanted])
            for stage in stages if stage.name in wanted]


def selected(stages: Sequence[Stage], names: Sequence[str]) -> List[Stage]:
    """chosen(), saying which stages were added; exits naming an unknown or bad name."""
    try:
        found = chosen(stages, names)
    except GraphError as error:
        sys.exit(f"stages: {error}")
    if added := [stage.name for stage in found if stage.name not in names]:
        print(f"stages: also {' '.join(added)}, which the stages named need", flush=True)
    return found


def main() -> int:
    names = sys.argv[1:]
    if any(name.startswith("-") for name in names):
        sys.exit(__doc__.split("\n\n")[1])
    stages = selected(STAGES, names) if names else STAGES
    return run(stages, os.path.join(SOURCE_DIR, "build", "stages"))


if __name__ == "__main__":
    sys.exit(main())
