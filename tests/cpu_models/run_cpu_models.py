#!/usr/bin/env python3
"""Runs the unit tests and the sample on processors of known vector widths, so that every
vector path is proven on a processor that has exactly that width.

The Linux build runs on the host and under qemu-x86_64 with -cpu qemu64, Nehalem and
Haswell; the 32-bit desctree.exe runs under Wine, whose i386 processes binfmt_misc hands to
qemu-i386 with QEMU_CPU set to pentium3, Nehalem or Haswell. That binfmt_misc is an
instance private to a user namespace where the kernel has them, so that the host's own
stays as it is; elsewhere the host's entry serves where setup.sh made one (the kernel
cannot run i386 programs there), and the Windows runs are skipped otherwise.

Each unit-test program runs as one process and prints the vector width in use
(tests/support/vector_width_report.cpp); each must be the one expected for the model. The
sample run must give samples/desctree.txt byte for byte, "Begin\\r\\nEnd\\r\\n" and status 0.

    run_cpu_models.py --linux-build build/dev --windows-build build/windows-x86
"""
import argparse
import concurrent.futures
import dataclasses
import os
import re
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Optional

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "tests/support/python"))  # run by scripts/stages.py, not CTest

from desctree_testing.expected import NORMAL_STDOUT  # noqa: E402
from desctree_testing.run import run_in  # noqa: E402
from desctree_testing.timeouts import EMULATED_RUN  # noqa: E402
from desctree_testing.workspace import workspace  # noqa: E402

WIDTHS = ["Plain", "SSE2", "AVX2", "AVX512"]  # narrowest first, as VectorWidthName names them
QEMU_X86_64 = "/usr/bin/qemu-x86_64-static"
QEMU_I386 = "/usr/bin/qemu-i386-static"
WINE_LOADER = "/usr/lib/wine/wine"
WINE_LAUNCHER = SOURCE_DIR / "tests/windows/run_under_wine.sh"
WINE_SERVER = SOURCE_DIR / "tests/windows/wine_server.py"
BINFMT = Path("/proc/sys/fs/binfmt_misc")
# i386 ELF executables and shared objects (e_ident, e_type 2 or 3, e_machine 3), as in
# scripts/setup.sh; flag F opens qemu at registration.
I386_ENTRY = (r":qemu-i386:M::\x7f\x45\x4c\x46\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00"
              r"\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff"
              r"\xff\xff\xfe\xff\xff\xff:" + QEMU_I386 + ":F")
IN_NAMESPACE_FLAG = "--in-private-binfmt-namespace"


@dataclasses.dataclass
class Model:
    platform: str  # "linux" or "windows"
    name: str      # the qemu CPU model, or "host"
    width: str     # the width expected in use

    @property
    def widths(self) -> list:
        """The widths the processor has: the plain one up to the one in use."""
        return WIDTHS[:WIDTHS.index(self.width) + 1]

    @property
    def label(self) -> str:
        return f"{self.platform}/{self.name}"


@dataclasses.dataclass
class Outcome:
    model: Model
    what: str  # a unit-test program's name, or "sample"
    seconds: float
    faults: list
    passed: int = 0
    skipped: list = dataclasses.field(default_factory=list)  # (case, reason)
    widths_in_use: set = dataclasses.field(default_factory=set)


def host_widths() -> list:
    """The widths of the host processor, from the kernel's list of its features."""
    flags = set()
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("flags"):
            flags.update(line.split(":", 1)[1].split())
            break
    widths = ["Plain"]
    for width, needed in (("SSE2", {"sse2"}), ("AVX2", {"avx2"}),
                          ("AVX512", {"avx512f", "avx512bw"})):
        if needed <= flags:
            widths.append(width)
    return widths


# --- Finding the programs -------------------------------------------------------------------

def outside_build_products(path: Path, build: Path) -> bool:
    """Whether `path` is a program of the build itself, not a copy in a Wine prefix, a
    package's staging tree, or this script's own work folder."""
    parts = path.relative_to(build).parts[:-1]
    return not any(p == "drive_c" or p.startswith("_CPack") or p == "cpu_models" or
                   p.endswith("wineprefix") for p in parts)


def find_programs(build: Path, pattern: str) -> list:
    return sorted(p for p in build.rglob(pattern)
                  if p.is_file() and os.access(p, os.X_OK) and outside_build_products(p, build))


def find_product(build: Path, name: str) -> Path:
    """The shallowest `name` under `build`: the product's, where a nested tree has another."""
    found = find_programs(build, name)
    depth = lambda path: len(path.parts)
    if not found or sum(1 for p in found if depth(p) == depth(found[0])) > 1:
        sys.exit(f"cpu models: no one {name} under {build} ({', '.join(map(str, found)) or 'none'}); "
                 f"name it with --windows-program")
    return min(found, key=depth)


def cache_value(build: Path, name: str) -> str:
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    sys.exit(f"cpu models: {name} is not in {build}/CMakeCache.txt")


# --- Checking a unit-test program's output ---------------------------------------------------

SKIP_LINE = re.compile(r"^skipped: (.+): (.+)$")
PASSED_LINE = re.compile(r"^\[  PASSED  \] (\d+) tests?\.$")
IN_USE_LINE = "vector width in use: "
ON_PROCESSOR_LINE = "vector widths on this processor:"


def check_unit_test_output(outcome: Outcome, status, output: str) -> None:
    """Checks one program's status (or why it did not end) and output against the model."""
    model = outcome.model
    on_processor = set()
    for line in output.replace("\r\n", "\n").split("\n"):
        if line.startswith(IN_USE_LINE):
            outcome.widths_in_use.add(line[len(IN_USE_LINE):])
        elif line.startswith(ON_PROCESSOR_LINE):
            on_processor.add(line[len(ON_PROCESSOR_LINE):].strip())
        elif match := SKIP_LINE.match(line):
            outcome.skipped.append(match.groups())
        elif match := PASSED_LINE.match(line):
            outcome.passed = int(match.group(1))
    if status != 0:
        outcome.faults.append(describe(status) if isinstance(status, int) else status)
    if outcome.widths_in_use != {model.width}:
        outcome.faults.append(f"width in use {sorted(outcome.widths_in_use) or 'not shown'}, "
                              f"expected {model.width}")
    if on_processor != {" ".join(model.widths)}:
        outcome.faults.append(f"widths on the processor {sorted(on_processor) or 'not shown'}, "
                              f"expected {' '.join(model.widths)}")
    for case, reason in outcome.skipped:
        if reason in (f"this processor has no {w}" for w in model.widths):
            outcome.faults.append(f"{case} skipped, though the processor has that width")


# --- Running ---------------------------------------------------------------------------------

@dataclasses.dataclass
class Platform:
    """How one build's programs run on a model."""
    command: Callable[[Model, Path], list]
    environment: Callable[[Model], dict]
    drive_c: Path
    program: Path
    unit_tests: list
    prefix_template: list = dataclasses.field(default_factory=list)  # wine_server.py's words


def run(command: list, environment: dict, cwd: Optional[Path] = None):
    try:
        result = subprocess.run(command, env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=EMULATED_RUN)
        return result.returncode, result.stdout, result.stderr
    except subprocess.TimeoutExpired as expired:
        return f"no end within {EMULATED_RUN:g} s", expired.stdout or b"", expired.stderr or b""


def describe(status: int) -> str:
    return f"killed by signal {-status}" if status < 0 else f"status {status}"


def tail(data: bytes, lines: int = 15) -> str:
    text = data.decode(errors="replace").replace("\r\n", "\n").rstrip("\n").split("\n")
    return "\n".join("      | " + line for line in text[-lines:])


def run_unit_test(platform: Platform, model: Model, program: Path) -> Outcome:
    start = time.monotonic()
    status, out, err = run(platform.command(model, program), platform.environment(model))
    outcome = Outcome(model, program.name, time.monotonic() - start, [])
    check_unit_test_output(outcome, status, out.decode(errors="replace"))
    if status != 0 or not outcome.widths_in_use:
        outcome.faults.append("its output ends:\n" + tail(out) + "\n" + tail(err, 5))
    return outcome


def run_sample(platform: Platform, model: Model, samples: Path) -> Outcome:
    """The program on the bundled sample, run as the end-to-end tests run it (in a fresh
    workspace under the platform's drive C:, taking turns with them)."""
    faults = []
    with workspace((samples / "d2004.bin").read_bytes(), drive_c=str(platform.drive_c)) as paths:
        start = time.monotonic()
        try:
            result = run_in(paths, command_words=platform.command(model, platform.program),
                            env=platform.environment(model), timeout=EMULATED_RUN)
        except AssertionError as late:  # no end within the time limit
            return Outcome(model, "sample", time.monotonic() - start,
                           [str(late).splitlines()[0]])
        seconds = time.monotonic() - start
    if result.status != 0:
        faults.append(describe(result.status))
    if result.stdout != NORMAL_STDOUT:
        faults.append(f"standard output {result.stdout!r}, expected {NORMAL_STDOUT!r}")
    if result.table is None:
        faults.append("no desctree.txt")
    elif result.table != (samples / "desctree.txt").read_bytes():
        faults.append(f"desctree.txt ({len(result.table)} bytes) differs from "
                      f"samples/desctree.txt")
    if faults and result.stderr:
        faults.append("its standard error ends:\n" + tail(result.stderr, 5))
    return Outcome(model, "sample", seconds, faults)


def linux_platform(build: Path) -> Platform:
    def command(model: Model, program: Path) -> list:
        return [str(program)] if model.name == "host" else [QEMU_X86_64, "-cpu", model.name,
                                                             str(program)]
    unit_tests = [p for p in find_programs(build, "*_test") if p.parent.name == "unit"]
    program = build / "app" / "desctree"
    if not os.access(program, os.X_OK):
        sys.exit(f"cpu models: {program} is missing")
    return Platform(command, lambda model: dict(os.environ),
                    Path(cache_value(build, "DESCTREE_DRIVE_C")), program, unit_tests)


def windows_platform(build: Path, program: Optional[Path]) -> Platform:
    prefix = build / "cpu_models" / "wineprefix"

    def environment(model: Optional[Model]) -> dict:
        env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DESCTREE_WINE_LOADER=WINE_LOADER)
        env.pop("QEMU_CPU", None)
        if model is not None:
            env["QEMU_CPU"] = model.name
        return env

    templates = cache_value(build, "DESCTREE_WINE_PREFIX_TEMPLATES")
    return Platform(lambda model, program: ["sh", str(WINE_LAUNCHER), str(program)],
                    environment, prefix / "drive_c",
                    program or find_product(build, "desctree.exe"),
                    find_programs(build, "*_test.exe"),
                    ["--template", f"{templates}/wineprefix"])


# --- The route of i386 programs to qemu-i386 -------------------------------------------------

def private_binfmt_possible() -> bool:
    probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                            f"mount -t binfmt_misc binfmt_misc {BINFMT}"],
                           capture_output=True)
    return probe.returncode == 0


def host_entry_sends_i386_to_qemu() -> bool:
    entry = BINFMT / "qemu-i386"
    if not entry.exists():
        return False
    lines = entry.read_text().splitlines()
    return "enabled" in lines and any(l.startswith("interpreter ") and "qemu-i386" in l
                                      for l in lines)


def make_private_binfmt() -> None:
    """Inside the user namespace: binfmt_misc of its own, with qemu-i386 for i386 programs."""
    subprocess.run(["mount", "-t", "binfmt_misc", "binfmt_misc", str(BINFMT)], check=True)
    (BINFMT / "register").write_text(I386_ENTRY)
    if "enabled" not in (BINFMT / "qemu-i386").read_text().splitlines():
        sys.exit("cpu models: the private qemu-i386 entry is not enabled")


def windows_route(in_namespace: bool) -> Optional[str]:
    """None where the Windows runs can go through qemu-i386 here, or why they cannot. May
    run this script anew inside a user namespace."""
    if in_namespace:
        make_private_binfmt()
        return None
    if private_binfmt_possible():
        os.execvp("unshare", ["unshare", "--user", "--map-root-user", "--mount",
                              sys.executable, *sys.argv, IN_NAMESPACE_FLAG])
    if host_entry_sends_i386_to_qemu():
        return None
    return ("this kernel has no binfmt_misc private to a user namespace, and the host's "
            "binfmt_misc sends i386 programs to no qemu-i386 (the kernel runs them itself); "
            "the runs would have to change the host's binfmt_misc, which other programs use")


def start_wine(platform: Platform) -> float:
    """Starts the server of these runs' Wine prefix, and makes the prefix or brings it up to
    date, under qemu's own model; returns the seconds it took."""
    start = time.monotonic()
    platform.drive_c.parent.parent.mkdir(parents=True, exist_ok=True)
    status, out, err = run([sys.executable, str(WINE_SERVER), "start", *platform.prefix_template],
                           platform.environment(None))
    if status != 0:
        sys.exit(f"cpu models: cannot start Wine in its prefix (status {status}):\n"
                 f"{tail(out)}\n{tail(err)}")
    return time.monotonic() - start


def stop_wine(platform: Platform) -> None:
    run([sys.executable, str(WINE_SERVER), "stop"], platform.environment(None))


# --- The summary ---------------------------------------------------------------------------

def summarize(models: list, outcomes: list, skipped_models: list, wall: float) -> bool:
    all_good = True
    for outcome in outcomes:
        for case, reason in outcome.skipped:
            print(f"skipped: {outcome.model.label}: {case}: {reason}")
    for label, reason in skipped_models:
        print(f"skipped: {label}: {reason}")
    print(f"{'model':17} {'width':6} {'unit tests':52} {'sample':7} {'time':>7}  result")
    for model in models:
        mine = [o for o in outcomes if o.model is model]
        if not mine:
            continue
        tests = [o for o in mine if o.what != "sample"]
        sample = [o for o in mine if o.what == "sample"]
        lacking = [w for w in WIDTHS if w not in model.widths]
        skipped_for = {w: sum(1 for o in tests for _, r in o.skipped
                              if r == f"this processor has no {w}") for w in lacking}
        faults = [(o.what, f) for o in mine for f in o.faults]
        faults += [("unit tests", f"no case skipped for lack of {w}")
                   for w, n in skipped_for.items() if n == 0]
        widths = {w for o in tests for w in o.widths_in_use}
        tests_text = (f"{len(tests)} programs: {sum(o.passed for o in tests)} passed, "
                      f"{sum(skipped_for.values())} skipped"
                      + (f" (no {', '.join(lacking)})" if lacking else ""))
        sample_text = "same" if sample and not sample[0].faults else "WRONG"
        result = "ok" if not faults else "FAILED"
        print(f"{model.label:17} {'/'.join(sorted(widths)) or '-':6} {tests_text:52} "
              f"{sample_text:7} {sum(o.seconds for o in mine):6.1f}s  {result}")
        for what, fault in faults:
            print(f"    {what}: {fault}")
        all_good = all_good and not faults
    print(f"cpu models: {len([m for m in models if any(o.model is m for o in outcomes)])} "
          f"models, {'all passed' if all_good else 'FAILED'}, in {wall:.1f} s")
    return all_good


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--linux-build", type=Path, help="the dev build tree (build/dev)")
    parser.add_argument("--windows-build", type=Path,
                        help="the 32-bit Windows build tree (build/windows-x86)")
    parser.add_argument("--windows-program", type=Path,
                        help="desctree.exe (by default the shallowest one in --windows-build)")
    parser.add_argument("--samples", type=Path, default=SOURCE_DIR / "samples")
    parser.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    parser.add_argument(IN_NAMESPACE_FLAG, dest="in_namespace", action="store_true",
                        help=argparse.SUPPRESS)
    args = parser.parse_args()
    started = time.monotonic()
    for qemu in (QEMU_X86_64, QEMU_I386):
        if not os.access(qemu, os.X_OK):
            sys.exit(f"cpu models: {qemu} is missing (scripts/setup.sh installs it)")

    models, outcomes, skipped_models, jobs = [], [], [], []
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    windows = None
    if args.windows_build:
        windows = windows_platform(args.windows_build.resolve(),
                                   args.windows_program and args.windows_program.resolve())
        why_not = windows_route(args.in_namespace)
        if why_not:
            skipped_models.append(("windows", why_not))
            windows = None
    if args.linux_build:
        linux = linux_platform(args.linux_build.resolve())
        for name, width in (("host", host_widths()[-1]), ("qemu64", "SSE2"),
                            ("Nehalem", "SSE2"), ("Haswell", "AVX2")):
            models.append(Model("linux", name, width))
        jobs += [(linux, m) for m in models]
    if windows:
        prefix_seconds = start_wine(windows)
        print(f"cpu models: {windows.program} and {len(windows.unit_tests)} unit-test programs; "
              f"the Wine prefix {windows.drive_c.parent} ready in {prefix_seconds:.1f} s")
        windows_models = [Model("windows", name, width) for name, width in
                          (("pentium3", "Plain"), ("Nehalem", "SSE2"), ("Haswell", "AVX2"))]
        models += windows_models
        jobs += [(windows, m) for m in windows_models]
    futures = []
    for platform, model in jobs:
        if not platform.unit_tests:
            sys.exit(f"cpu models: no unit-test programs found for {model.platform}")
        futures += [pool.submit(run_unit_test, platform, model, p) for p in platform.unit_tests]
        futures.append(pool.submit(run_sample, platform, model, args.samples))
    outcomes = [f.result() for f in futures]
    pool.shutdown()
    if windows:
        stop_wine(windows)
    return 0 if summarize(models, outcomes, skipped_models, time.monotonic() - started) else 1


if __name__ == "__main__":
    sys.exit(main())
