"""Resource limits set in the child before the program starts, as preexec functions for a run:
a file-size limit stands in for a full disk, an address-space limit for memory running out."""

import resource
import signal
from typing import Callable, Optional

# What the address space is limited to, by executable format: the Linux program needs less
# than 16 MiB besides a long line; Wine reserves about 1 GiB as it starts, so 2 GiB leaves it
# room to start but not to hold the line. None: no limit (a 32-bit program cannot hold it).
ADDRESS_SPACE_LIMITS = {"ELF": 128 << 20, "PE32+": 2 << 30, "PE32": None}


def limit_file_size(limit: int, *, ignore_signal: bool = False) -> Callable[[], None]:
    """A preexec: files may grow to `limit` bytes; a write past it fails with EFBIG. Only the
    soft limit, as a shell's `ulimit -S -f` sets it: a coverage build lifts it to the hard
    one to write its counters once the run is over. `ignore_signal`: SIGXFSZ is ignored,
    for a program that cannot ignore it itself (Windows has no such signal, and Wine leaves
    it at its default, which ends the process)."""
    def preexec() -> None:
        if ignore_signal:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        hard = resource.getrlimit(resource.RLIMIT_FSIZE)[1]
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    return preexec


def limit_address_space(limit: Optional[int]) -> Optional[Callable[[], None]]:
    """A preexec that limits the address space to `limit` bytes; None for no limit."""
    if limit is None:
        return None

    def preexec() -> None:
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return preexec
