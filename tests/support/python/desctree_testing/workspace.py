"""A run's files: a fresh current directory, the descriptor file at the fixed path under
drive C:, an older table, a small disk."""

import contextlib
import dataclasses
import fcntl
import functools
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
from typing import Callable, Optional, Union

from desctree_testing import settings
from desctree_testing.expected import TABLE_NAME
from desctree_testing.features import Feature
from desctree_testing.skips import skip_without
from desctree_testing.users import NOBODY, runs_as_nobody


def _drive_c(as_nobody: bool = False, drive_c: Optional[str] = None) -> str:
    if drive_c is not None:
        return drive_c
    if as_nobody and runs_as_nobody() and settings.current.unprivileged_drive_c:
        return settings.current.unprivileged_drive_c
    return settings.current.drive_c


def input_path(as_nobody: bool = False, drive_c: Optional[str] = None) -> str:
    """Where the program reads c:\\tesk\\mesh\\d2004.bin (under `drive_c`, when given)."""
    return os.path.join(_drive_c(as_nobody, drive_c), "tesk", "mesh", "d2004.bin")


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
def _input_path_to_oneself(drive_c: str):
    """Waits until no other test process that uses this drive C: (another suite, another
    test run of the same build, the emulated processors' runs) has a run in progress, and
    keeps the input path until this run is over."""
    os.makedirs(os.path.join(drive_c, "tesk", "mesh"), exist_ok=True)
    with open(os.path.join(drive_c, ".desctree-tests.lock"), "wb") as lock:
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
    skip_without(Feature.ROOT, "a full disk is a tmpfs, which only root can mount")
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
              as_nobody: bool = False, drive_c: Optional[str] = None):
    """A fresh current directory (with an older desctree.txt, when given) and the descriptor
    file in place; both are removed afterwards. With `free_pages`, the directory is on a
    disk that has that many pages of 4096 bytes free. With `as_nobody`, for a run as nobody
    (see run_desctree), the directory and the older table are nobody's, and the descriptor
    file, when given as bytes, is readable by all. Workspaces do not nest: the inner one
    would wait for the outer one forever. `drive_c`: another drive C: than the settings'
    (that of another build)."""
    nobody = as_nobody and runs_as_nobody()
    drive = _drive_c(nobody, drive_c)
    with _input_path_to_oneself(drive):
        if free_pages is None:
            directory = _fresh_directory(older_table, older_table_mode, NOBODY if nobody else None)
        else:
            directory = _small_disk(free_pages, older_table)
        with directory as cwd:
            paths = Paths(cwd, input_path(nobody, drive), os.path.join(cwd, TABLE_NAME))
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
