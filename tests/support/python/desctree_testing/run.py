"""Runs the built desctree as a user would: in a fresh directory of its own, with the
descriptor file at the fixed path under drive C: and standard input and output redirected.

run_e2e.py calls configure() once; test modules (and other suites) then use run_desctree()
and the DesctreeTestCase assertions. Everything that differs when the program runs under a
launcher (such as wine) is kept in this module.
"""

import contextlib
import dataclasses
import fcntl
import functools
import os
import select
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
from typing import Callable, ContextManager, Optional, Sequence, Union

DESCRIPTOR_PATH = b"c:\\tesk\\mesh\\d2004.bin"  # as the messages name it
TABLE_NAME = "desctree.txt"
RUN_TIMEOUT = 60  # seconds; a run that takes longer is a fault, not a slow machine

BEGIN = b"Begin\r\n"
NORMAL_STDOUT = b"Begin\r\nEnd\r\n"


@dataclasses.dataclass
class _Settings:
    program: str = ""
    drive_c: str = ""
    launcher: Sequence[str] = ()
    addr2line: str = "addr2line"
    unprivileged_launcher: Optional[Sequence[str]] = None
    unprivileged_drive_c: str = ""
    coverage_runs: str = ""


_settings = _Settings()


def configure(program: str, drive_c: str, launcher: Sequence[str] = (),
              addr2line: str = "addr2line",
              unprivileged_launcher: Optional[Sequence[str]] = None,
              unprivileged_drive_c: str = "", coverage_runs: str = "") -> None:
    """Names the program under test, the directory that stands for drive C:, the command
    words put before the program on every run (empty: none), and the addr2line that reads
    the program's debug information. A launcher that keeps a drive C: for each user (Wine's
    prefixes) has other words and another drive C: for the runs as nobody. A coverage build
    names the directory where each run as nobody, who cannot write the build tree's counter
    files, writes its counters into a directory of its own."""
    _settings.program = os.path.abspath(program)
    _settings.drive_c = os.path.abspath(drive_c)
    _settings.launcher = tuple(launcher)
    _settings.addr2line = addr2line
    _settings.unprivileged_launcher = (tuple(unprivileged_launcher)
                                       if unprivileged_launcher is not None else None)
    _settings.unprivileged_drive_c = (os.path.abspath(unprivileged_drive_c)
                                      if unprivileged_drive_c else "")
    _settings.coverage_runs = os.path.abspath(coverage_runs) if coverage_runs else ""


def program() -> str:
    return _settings.program


def under_launcher() -> bool:
    return bool(_settings.launcher)


def command(args: Sequence[str] = (), as_nobody: bool = False,
            program_copy: Optional[str] = None) -> list:
    """The command line that runs the program (or `program_copy`, a copy of it elsewhere)
    with `args` (as nobody: see run_desctree)."""
    launcher = _settings.launcher
    if as_nobody and _runs_as_nobody() and _settings.unprivileged_launcher is not None:
        launcher = _settings.unprivileged_launcher
    return [*launcher, program_copy or _settings.program, *args]


def addr2line() -> str:
    return _settings.addr2line


def _drive_c(as_nobody: bool = False) -> str:
    if as_nobody and _runs_as_nobody() and _settings.unprivileged_drive_c:
        return _settings.unprivileged_drive_c
    return _settings.drive_c


def input_path(as_nobody: bool = False) -> str:
    """Where the program reads c:\\tesk\\mesh\\d2004.bin."""
    return os.path.join(_drive_c(as_nobody), "tesk", "mesh", "d2004.bin")


# --- Expectations that depend on how the program runs --------------------------------------

def module_name() -> bytes:
    """The module that the out-of-memory report names: the program's file name without its
    folder ("desctree" here, "desctree.exe" for the Windows build)."""
    return os.path.basename(_settings.program).encode()


_POSIX_REASONS = {
    "missing": b"No such file or directory",
    "in use": b"the file is in use by another process",
    "is a directory": b"Is a directory",
    "denied": b"Permission denied",
    "too large": b"File too large",
    "disk full": b"No space left on device",
}
# The texts that the Windows system (as Wine gives them) has for the same errors.
_WINDOWS_REASONS = {
    "missing": b"File not found.",
    "in use": b"Sharing violation.",
    "denied": b"Access denied.",
    "disk full": b"Disk full.",
}


def reason(kind: str) -> bytes:
    """The system's text for an error of `kind`, as the program's reports give it."""
    return (_WINDOWS_REASONS if windows_program() else _POSIX_REASONS)[kind]


def _program_header() -> bytes:
    with open(_settings.program, "rb") as file:
        return file.read(4096)


def _optional_header(image: bytes) -> int:
    """Where a PE file's optional header starts."""
    return struct.unpack_from("<I", image, 0x3C)[0] + 24


def executable_format() -> str:
    """"ELF" for a Linux program, "PE32" for 32-bit Windows, "PE32+" for 64-bit Windows."""
    image = _program_header()
    if image.startswith(b"\x7fELF"):
        return "ELF"
    return "PE32+" if struct.unpack_from("<H", image, _optional_header(image))[0] == 0x20B else "PE32"


def windows_program() -> bool:
    return executable_format() != "ELF"


def preferred_image_base() -> int:
    """ImageBase from the optional header of the Windows program under test."""
    image = _program_header()
    if executable_format() == "PE32+":
        return struct.unpack_from("<Q", image, _optional_header(image) + 24)[0]
    return struct.unpack_from("<I", image, _optional_header(image) + 28)[0]


def native_only(why: str):
    """Skips the decorated test, naming `why`, when the program runs under a launcher."""
    def decorate(test):
        @functools.wraps(test)
        def run_natively(*args, **kwargs):
            if under_launcher():
                raise unittest.SkipTest("not under a launcher: " + why)
            return test(*args, **kwargs)
        return run_natively
    return decorate


# --- Runs as another user ------------------------------------------------------------------

NOBODY = 65534  # the user nobody and the group nogroup


def _runs_as_nobody() -> bool:
    """Root may read and write whatever the permission bits say, so the runs that need the
    bits to hold run as nobody then; any other user is unprivileged already."""
    return os.geteuid() == 0


def become_nobody() -> None:
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def _nobody_may(path: str, owner_bits: int) -> bool:
    """Whether nobody has the access that `owner_bits` (S_IRUSR, S_IXUSR) give an owner."""
    info = os.stat(path)
    shift = 0 if info.st_uid == NOBODY else 3 if info.st_gid == NOBODY else 6
    bits = owner_bits >> shift
    return info.st_mode & bits == bits


def _unreachable_for_nobody(paths: "Paths") -> list:
    """What nobody could not reach of the program, the current directory and the descriptor
    file: the program itself, or a folder above one of them."""
    needed = [(program(), stat.S_IRUSR | stat.S_IXUSR)]
    for path in (program(), paths.input, paths.cwd):
        folder = os.path.dirname(path)
        while folder != os.path.dirname(folder):
            needed.append((folder, stat.S_IXUSR))
            folder = os.path.dirname(folder)
    return sorted({path for path, bits in needed if not _nobody_may(path, bits)})


def _counters_of_a_run_as_nobody() -> Optional[dict]:
    """In a coverage build, the environment in which a run as nobody writes its counters
    into a fresh directory of nobody's under coverage_runs, below which the counter files'
    own paths follow (GCOV_PREFIX; on Wine's drive Z:, which is /); otherwise None."""
    if not _settings.coverage_runs:
        return None
    os.makedirs(_settings.coverage_runs, exist_ok=True)
    run_counters = tempfile.mkdtemp(prefix="run-", dir=_settings.coverage_runs)
    os.chown(run_counters, NOBODY, NOBODY)
    drive = "Z:" if windows_program() else ""
    return dict(os.environ, GCOV_PREFIX=drive + run_counters)


def _one_after_another(first: Callable[[], None], then: Optional[Callable[[], None]]):
    def both() -> None:
        first()
        if then is not None:
            then()
    return both


def report(text: bytes) -> bytes:
    """Standard output of a run that ends with the report `text` in place of "End"."""
    return BEGIN + text + b"\r\n"


# --- Laying out a run ----------------------------------------------------------------------

# What stands at the input path: the file's bytes, None for no file, or a function that
# makes it (given the path).
DescriptorFile = Union[bytes, None, Callable[[str], None]]


def as_directory(path: str) -> None:
    """A directory in place of the descriptor file."""
    os.mkdir(path)


def sparse_file(size: int) -> Callable[[str], None]:
    """A descriptor file of `size` NUL bytes that takes no disk space."""
    def make(path: str) -> None:
        with open(path, "wb") as file:
            file.truncate(size)
    return make


def link_to(existing: str) -> Callable[[str], None]:
    """The descriptor file is `existing`, through a symbolic link: a large file made once
    serves many runs, and what the system has cached of it stays cached."""
    return functools.partial(os.symlink, os.path.abspath(existing))


@dataclasses.dataclass
class Paths:
    cwd: str    # the program's current directory, fresh for each run
    input: str  # the descriptor file
    table: str  # desctree.txt in cwd


def _remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def _make_input(descriptor_file: DescriptorFile, path: str) -> None:
    os.makedirs(os.path.dirname(path), exist_ok=True)
    _remove(path)
    if callable(descriptor_file):
        descriptor_file(path)
    elif descriptor_file is not None:
        with open(path, "wb") as file:
            file.write(descriptor_file)


@contextlib.contextmanager
def _input_path_to_oneself(as_nobody: bool):
    """Waits until no other test process that uses this drive C: (another suite, another
    test run of the same build) has a run in progress, and keeps the input path until this
    run is over."""
    os.makedirs(os.path.dirname(input_path(as_nobody)), exist_ok=True)
    with open(os.path.join(_drive_c(as_nobody), ".desctree-tests.lock"), "wb") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


PAGE_SIZE = 4096  # a tmpfs gives out its space in pages


def _place_older_table(cwd: str, older_table: Optional[bytes], mode: Optional[int] = None,
                       owner: Optional[int] = None):
    """Writes an older desctree.txt into `cwd`, with permission bits `mode` and user and
    group `owner`, when given."""
    if older_table is None:
        return
    with open(os.path.join(cwd, TABLE_NAME), "wb") as file:
        file.write(older_table)
    if mode is not None:
        os.chmod(os.path.join(cwd, TABLE_NAME), mode)
    if owner is not None:
        os.chown(os.path.join(cwd, TABLE_NAME), owner, owner)


@contextlib.contextmanager
def _small_disk(free_pages: int, older_table: Optional[bytes]):
    """A fresh directory on a tmpfs of its own, mounted for the run, with an older
    desctree.txt when given: once that is truncated, `free_pages` pages are free. The tmpfs
    has one page more, which a file beside the directory fills, since a size of 0 would mean
    no limit. Needs root."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("a full disk is a tmpfs, which only root can mount")
    disk = tempfile.mkdtemp(prefix="desctree-e2e-disk-")
    try:
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o",
                                  f"size={(free_pages + 1) * PAGE_SIZE},mode=0755",
                                  "desctree-e2e", disk], capture_output=True)
        if mounted.returncode != 0:
            raise unittest.SkipTest("cannot mount a tmpfs: " + mounted.stderr.decode().strip())
        try:
            with open(os.path.join(disk, "filler"), "wb") as file:
                file.write(b"\0" * PAGE_SIZE)
            cwd = os.path.join(disk, "run")
            os.mkdir(cwd)
            _place_older_table(cwd, older_table)
            older_pages = -(-len(older_table) // PAGE_SIZE) if older_table is not None else 0
            disk_space = os.statvfs(disk)
            if disk_space.f_bavail * disk_space.f_frsize != (free_pages - older_pages) * PAGE_SIZE:
                raise AssertionError(f"the tmpfs has {disk_space.f_bavail} blocks of "
                                     f"{disk_space.f_frsize} bytes free, not "
                                     f"{free_pages - older_pages} pages")
            yield cwd
        finally:
            subprocess.run(["umount", disk], check=True)
    finally:
        os.rmdir(disk)


@contextlib.contextmanager
def _fresh_directory(older_table: Optional[bytes], older_table_mode: Optional[int],
                     owner: Optional[int]):
    cwd = tempfile.mkdtemp(prefix="desctree-e2e-")
    try:
        if owner is not None:
            os.chown(cwd, owner, owner)
        _place_older_table(cwd, older_table, older_table_mode, owner)
        yield cwd
    finally:
        os.chmod(cwd, 0o700)
        shutil.rmtree(cwd)


@contextlib.contextmanager
def workspace(descriptor_file: DescriptorFile, older_table: Optional[bytes] = None,
              older_table_mode: Optional[int] = None, free_pages: Optional[int] = None,
              as_nobody: bool = False):
    """A fresh current directory (with an older desctree.txt, when given) and the descriptor
    file in place; both are removed afterwards. With `free_pages`, the directory is on a
    disk that has that many pages of 4096 bytes free. With `as_nobody`, for a run as nobody
    (see run_desctree), the directory and the older table are nobody's, and the descriptor
    file, when given as bytes, is readable by all. Workspaces do not nest: the inner one
    would wait for the outer one forever."""
    nobody = as_nobody and _runs_as_nobody()
    with _input_path_to_oneself(nobody):
        if free_pages is None:
            directory = _fresh_directory(older_table, older_table_mode, NOBODY if nobody else None)
        else:
            directory = _small_disk(free_pages, older_table)
        with directory as cwd:
            paths = Paths(cwd, input_path(nobody), os.path.join(cwd, TABLE_NAME))
            try:
                _make_input(descriptor_file, paths.input)
                if nobody and isinstance(descriptor_file, bytes):
                    os.chmod(paths.input, 0o644)
                yield paths
            finally:
                _remove(paths.input)


def read_table(paths: Paths) -> Optional[bytes]:
    """desctree.txt as it stands, or None when there is none."""
    try:
        with open(paths.table, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return None


@contextlib.contextmanager
def ofd_lock(path: str, lock_type: int, start: int = 0):
    """Holds an open-file-description lock of `lock_type` (fcntl.F_RDLCK or F_WRLCK) on
    `path` from byte `start` to its end and beyond, as another process that has the file
    open would."""
    fd = os.open(path, os.O_RDONLY if lock_type == fcntl.F_RDLCK else os.O_RDWR)
    try:
        # struct flock: l_type, l_whence, l_start, l_len (0: to the end), l_pid (0 for OFD)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK,
                    struct.pack("hhqqi4x", lock_type, os.SEEK_SET, start, 0, 0))
        yield
    finally:
        os.close(fd)


# --- Running -------------------------------------------------------------------------------

KEEP_OPEN = object()  # stdin: a pipe that stays open, unwritten, until the program has ended


@dataclasses.dataclass
class RunResult:
    stdout: bytes
    status: int
    table: Optional[bytes]  # desctree.txt after the run; None when there is none
    stderr: bytes
    command: list

    def describe(self) -> str:
        return (f"\n--- {' '.join(self.command)}\n"
                f"status {self.status}\n"
                f"stdout {self.stdout!r}\n"
                f"stderr {self.stderr[:2000]!r}\n"
                f"desctree.txt {_excerpt(self.table)}")


def _excerpt(table: Optional[bytes]) -> str:
    if table is None:
        return "absent"
    shown = repr(table[:400]) + (" ..." if len(table) > 400 else "")
    return f"{len(table)} bytes: {shown}"


PIPE_CAPACITY = 65536  # what a pipe holds before its writer has to wait (Linux)


def _stdin_for(stdin, stack: contextlib.ExitStack):
    """What Popen gets as stdin. Bytes go into a pipe whose writing end is then closed, so
    that the program finds them there with the end of the input after them."""
    if stdin is not KEEP_OPEN and not isinstance(stdin, bytes):
        return stdin
    read_end, write_end = os.pipe()
    stack.callback(os.close, read_end)
    if stdin is KEEP_OPEN:
        stack.callback(os.close, write_end)  # only once the program has ended
    else:
        if len(stdin) > PIPE_CAPACITY:
            raise ValueError("standard input longer than a pipe holds")
        os.write(write_end, stdin)
        os.close(write_end)
    return read_end


def collect(process: subprocess.Popen, timeout: float = RUN_TIMEOUT):
    """Reads the process's stdout and stderr pipes until it has ended; returns what came and
    its status. It does not wait for the pipes to close, since processes that a launcher
    leaves running (Wine's services, say) may hold them open. Raises
    subprocess.TimeoutExpired, with what came until then, if it runs longer than `timeout`."""
    output = {process.stdout.fileno(): bytearray(), process.stderr.fileno(): bytearray()}
    open_fds = set(output)
    deadline = time.monotonic() + timeout
    while True:
        if process.poll() is None and not open_fds:
            with contextlib.suppress(subprocess.TimeoutExpired):
                process.wait(max(0.0, deadline - time.monotonic()))
        ended = process.poll() is not None
        # Once it has ended, take only what the pipes already hold.
        _read_ready(output, open_fds, 0 if ended else 0.05)
        stdout, stderr = (bytes(data) for data in output.values())
        if ended:
            return stdout, stderr, process.returncode
        if time.monotonic() > deadline:
            raise subprocess.TimeoutExpired(process.args, timeout, stdout, stderr)


def _read_ready(output: dict, open_fds: set, wait: float) -> None:
    """Adds to `output` what the pipes in `open_fds` hold, waiting up to `wait` s for it."""
    while open_fds:
        ready = select.select(sorted(open_fds), [], [], wait)[0]
        if not ready:
            return
        for fd in ready:
            chunk = os.read(fd, PIPE_CAPACITY)
            if chunk:
                output[fd] += chunk
            else:
                open_fds.discard(fd)
        wait = 0


def run_desctree(descriptor_file: DescriptorFile, *,
                 stdin=subprocess.DEVNULL,
                 args: Sequence[str] = (),
                 older_table: Optional[bytes] = None,
                 older_table_mode: Optional[int] = None,
                 preexec: Optional[Callable[[], None]] = None,
                 while_running: Optional[Callable[[Paths], ContextManager]] = None,
                 wrapper: Sequence[str] = (),
                 cwd_mode: Optional[int] = None,
                 free_pages: Optional[int] = None,
                 as_nobody: bool = False,
                 program_copy: Optional[str] = None,
                 timeout: float = RUN_TIMEOUT) -> RunResult:
    """Runs the program once in a fresh directory and returns what it wrote.

    descriptor_file: see DescriptorFile. stdin: DEVNULL (the default), bytes given through a
    pipe, KEEP_OPEN, or a file object or descriptor. preexec runs in the child before the
    program starts (limits, closed descriptors, another user). while_running(paths) gives a
    context manager held for the whole run (a lock, say). wrapper: command words in front of
    the command line, e.g. a shell that runs "$@". cwd_mode: the permission bits of the
    current directory during the run. free_pages: the current directory is on a disk with
    that many pages of 4096 bytes free, once an older table is truncated. as_nobody: when
    the tests run as root, the program runs as nobody, in a current directory of nobody's own,
    who owns the older table too; under a launcher, with its words and drive C: for nobody.
    The run is skipped where nobody cannot reach the program or the run's paths.
    program_copy: a copy of the program to run in its place. A run that does not end within
    `timeout` seconds is killed and fails the test.
    """
    nobody = as_nobody and _runs_as_nobody()
    if nobody and under_launcher() and _settings.unprivileged_launcher is None:
        raise unittest.SkipTest("no launcher for nobody (--unprivileged-launcher)")
    environment = None
    with workspace(descriptor_file, older_table, older_table_mode, free_pages, nobody) as paths:
        if nobody:
            if unreachable := _unreachable_for_nobody(paths):
                raise unittest.SkipTest("nobody cannot reach " + ", ".join(unreachable))
            preexec = _one_after_another(become_nobody, preexec)
            environment = _counters_of_a_run_as_nobody()
        with contextlib.ExitStack() as stack:
            if while_running is not None:
                stack.enter_context(while_running(paths))
            if cwd_mode is not None:
                os.chmod(paths.cwd, cwd_mode)
            popen_stdin = _stdin_for(stdin, stack)
            argv = [*wrapper, *command(args, nobody, program_copy)]
            with subprocess.Popen(argv, cwd=paths.cwd, stdin=popen_stdin, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=environment,
                                  preexec_fn=preexec) as process:
                try:
                    stdout, stderr, status = collect(process, timeout)
                except subprocess.TimeoutExpired as late:
                    process.kill()
                    process.wait()
                    raise AssertionError(f"no end within {timeout} s" + RunResult(
                        late.stdout, process.returncode, read_table(paths), late.stderr,
                        argv).describe()) from None
        return RunResult(stdout, status, read_table(paths), stderr, argv)


ABSENT = None  # expected table: there is no desctree.txt


class DesctreeTestCase(unittest.TestCase):
    """Assertions on a RunResult that show what the program wrote when they fail."""

    def assertRun(self, result: RunResult, stdout: bytes, status: int, table: Optional[bytes]):
        """Exact standard output, exit status and desctree.txt bytes (ABSENT: no file);
        standard error stays unused."""
        self.assertEqual(result.stdout, stdout, result.describe())
        self.assertEqual(result.status, status, result.describe())
        self.assertTable(result, table)
        if not under_launcher():  # a launcher may have its own say on standard error
            self.assertEqual(result.stderr, b"", result.describe())

    def assertTable(self, result: RunResult, table: Optional[bytes]):
        if result.table == table:
            return
        if result.table is None or table is None:
            self.fail("desctree.txt: expected " + _excerpt(table) + result.describe())
        at = next((i for i, (a, b) in enumerate(zip(result.table, table)) if a != b),
                  min(len(result.table), len(table)))
        start = max(0, at - 80)
        self.fail(f"desctree.txt differs at byte {at} ({len(result.table)} bytes, "
                  f"expected {len(table)}):\n  got      {result.table[start:at + 80]!r}\n"
                  f"  expected {table[start:at + 80]!r}" + result.describe())


class SkipListingRunner(unittest.TextTestRunner):
    """Names every skipped case with its reason after the summary."""

    def run(self, test):
        result = super().run(test)
        for case, reason in result.skipped:
            self.stream.writeln(f"skipped: {case.id()}: {reason}")
        return result
