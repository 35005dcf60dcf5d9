#!/usr/bin/env python3
"""Runs the stages of scripts/test.sh, each as soon as the stages it comes after have passed.

usage: stages.py [STAGE...]

STAGES below is the stage graph: each stage's name, the stages that must have passed before
it starts, and its command (bash). Naming stages runs only those, in the graph's order, each
once its named predecessors have passed. Each stage runs in a session and process group of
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
from typing import Dict, Iterable, List, Sequence

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
PR_SET_CHILD_SUBREAPER = 36


@dataclasses.dataclass(frozen=True)
class Stage:
    name: str
    after: Sequence[str]  # the stages that must have passed first
    command: str  # run by bash in the source tree
    skips_of: str = ""  # the build whose test run's skipped cases are named at the end


def workflow(preset: str) -> str:
    return f"cmake --workflow --preset {preset}"


# The stage graph. What a stage needs of another is said in its comment; every other "after"
# only spreads the processors' load. The memcheck runs take one processor; the Windows test
# runs take one test at a time, so the twin's stage runs beside the product's, and the
# second release build takes the processor that the twin leaves before the product's ends.
STAGES = (
    # the dev build and its tests, but for the memcheck runs
    Stage("dev", (), workflow("quick"), skips_of="dev"),
    # needs: dev's build
    Stage("memcheck", ("dev",), "ctest --preset memcheck", skips_of="dev"),
    # every test and the fuzzer under ASan and UBSan
    Stage("sanitize", ("dev",), workflow("sanitize"), skips_of="sanitize"),
    # the .deb
    Stage("release", ("sanitize",), workflow("release")),
    # a minimal Debian 11 root, made once per machine (a minute's download) and kept
    Stage("debian-11-root", (), "tests/packages/debian_root.py bullseye"),
    # needs: release's .deb and the root; dpkg -i there, and the installed program's runs
    Stage("debian-11", ("deb-checks", "debian-11-root"),
          "python3 tests/packages/older_debian_test.py build/release/desctree_*.deb"),
    # needs: release's .deb (lintian, mandoc, its dates), the objects of its program, and
    # the archive for other Linux systems
    Stage("deb-checks", ("release",),
          "python3 tests/packages/check_deb.py --build-tree build/release"
          " build/release/desctree_*.deb && python3 tests/packages/check_linux_archive.py"
          " build/release/desctree-*-linux-*.tar.gz build/release/desctree_*.deb"),
    # needs: release's packages; the checks refusing copies of them made bad
    Stage("deb-check-refusals", ("deb-checks",),
          "python3 tests/packages/check_deb_test.py build/release/desctree_*.deb &&"
          " python3 tests/packages/check_linux_archive_test.py"
          " build/release/desctree-*-linux-*.tar.gz build/release/desctree_*.deb"),
    # the 64-bit ARM program, static as the release's, with the unit, end-to-end and fault
    # tests under qemu-aarch64; beside the Windows stages, which leave processors free
    Stage("arm64", ("deb-debug-file",), workflow("arm64"), skips_of="arm64"),
    # its .deb, desctree-dbgsym and archive
    Stage("release-arm64", ("arm64",), workflow("release-arm64")),
    # needs: release-arm64's packages and the objects of its program
    Stage("arm64-checks", ("release-arm64",),
          "python3 tests/packages/check_deb.py --build-tree build/release-arm64"
          " build/release-arm64/desctree_*.deb && python3 tests/packages/check_linux_archive.py"
          " build/release-arm64/desctree-*-linux-*.tar.gz build/release-arm64/desctree_*.deb"),
    # needs: release's packages; the packaged program's address mapped with desctree-dbgsym
    Stage("deb-debug-file", ("deb-check-refusals",), "ctest --preset release", skips_of="release"),
    # desctree.exe for 32-bit Windows, with the tests under Wine
    Stage("windows-x86", ("deb-debug-file", "memcheck"), workflow("windows-x86"),
          skips_of="windows-x86"),
    # its 64-bit twin
    Stage("windows-x64", ("deb-debug-file", "memcheck"), workflow("windows-x64"),
          skips_of="windows-x64"),
    # the release built a second time, at another path, umask and clock (needs nothing built)
    Stage("second-release", ("windows-x64",),
          "rm -rf build/second-release && "
          "tests/packages/check_reproducible.py --build build/second-release"),
    # needs: dev's and windows-x86's builds; the unit tests and the sample on emulated
    # processors of each vector width (tests/cpu_models)
    Stage("cpu-models", ("windows-x86",),
          "tests/cpu_models/run_cpu_models.py --linux-build build/dev"
          " --windows-build build/windows-x86"),
    # needs: release, release-arm64 and second-release; compared byte for byte
    Stage("reproducible", ("release", "release-arm64", "second-release", "cpu-models"),
          "tests/packages/check_reproducible.py --compare build/second-release"),
)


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


class Runner:
    def __init__(self, stages: Iterable[Stage], log_dir: str):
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
            if all(name in self.passed for name in stage.after):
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
                if not self.running:
                    return self.fail("no stage can start", pending)
                pid, wait_status = os.wait()
                stage = self.running.pop(pid, None)
                if stage is None:
                    continue  # an orphan of some stage, reaped
                status = os.waitstatus_to_exitcode(wait_status)
                if status != 0:
                    self.show_log(stage, f"failed with status {status}")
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


def run(stages: Iterable[Stage], log_dir: str) -> int:
    """Runs `stages` by their graph; returns 0 when all passed."""
    become_subreaper()
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupted)
    return Runner(stages, log_dir).run()


def chosen(names: Sequence[str]) -> List[Stage]:
    known = {stage.name for stage in STAGES}
    unknown = [name for name in names if name not in known]
    if unknown:
        sys.exit(f"stages: no stage {' '.join(unknown)}; the stages: {' '.join(sorted(known))}")
    return [dataclasses.replace(stage, after=[name for name in stage.after if name in names])
            for stage in STAGES if stage.name in names]


def main() -> int:
    names = sys.argv[1:]
    if any(name.startswith("-") for name in names):
        sys.exit(__doc__.split("\n\n")[1])
    return run(chosen(names) if names else STAGES, os.path.join(SOURCE_DIR, "build", "stages"))


if __name__ == "__main__":
    sys.exit(main())
