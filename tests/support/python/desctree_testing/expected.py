"""What the program should print and leave: the one vocabulary of its reports, and the
system's reasons in them. tests/scripts/vocabulary_test.py holds REPORTS, BEGIN and
NORMAL_STDOUT to what app/main.cpp writes."""

import os
import re
from typing import Optional, Union

from desctree_testing import pe, settings


DESCRIPTOR_PATH = b"c:\\tesk\\mesh\\d2004.bin"  # as the messages name it
TABLE_NAME = "desctree.txt"

ABSENT = None  # expected table: there is no desctree.txt

LINE_END = b"\r\n"
BEGIN = b"Begin" + LINE_END
NORMAL_STDOUT = BEGIN + b"End" + LINE_END

_INPUT = DESCRIPTOR_PATH.decode()
# Every report of the program, each a template in which {} stands for what differs from run
# to run: the system's reason, the program's file name, an address.
REPORTS = {
    "open": f"Cannot open {_INPUT}: {{}}",
    "read": f"Cannot read {_INPUT}: {{}}",
    "descriptors": f"Too many descriptors in {_INPUT}: more than 25000",
    "tree numbers": f"Too many tree numbers in {_INPUT}: more than 50000",
    "create": f"Cannot create {TABLE_NAME}: {{}}",
    "write": f"Cannot write {TABLE_NAME}: {{}}",
    "write, not removed": f"Cannot write {TABLE_NAME}: {{}} "
                          "(the incomplete file could not be removed: {})",
    "out of memory": "Exception EOutOfMemory in module {} at {}.\nOut of memory.",
}


def report(text: bytes) -> bytes:
    """Standard output of a run that ends with the report `text` in place of "End"."""
    return BEGIN + text + LINE_END


def _filled(kind: str, *parts: bytes) -> bytes:
    """The report `kind` with `parts` in place of its {}, in order."""
    pieces = REPORTS[kind].encode("ascii").split(b"{}")
    if len(parts) != len(pieces) - 1:
        raise ValueError(f"the report {kind!r} takes {len(pieces) - 1} parts")
    return b"".join(piece + part for piece, part in zip(pieces, [*parts, b""]))


def cannot_open(reason: bytes) -> bytes:
    """Standard output of a run that cannot open the descriptor file for `reason`."""
    return report(_filled("open", reason))


def cannot_read(reason: bytes) -> bytes:
    return report(_filled("read", reason))


def cannot_create(reason: bytes) -> bytes:
    return report(_filled("create", reason))


def cannot_write(reason: bytes, not_removed: Optional[bytes] = None) -> bytes:
    """Standard output of a run whose write of desctree.txt failed for `reason`; with
    `not_removed`, the reason why the incomplete file could not be removed either."""
    if not_removed is None:
        return report(_filled("write", reason))
    return report(_filled("write, not removed", reason, not_removed))


def too_many(what: str) -> bytes:
    """Standard output of a run whose descriptor file holds too many `what`: "descriptors"
    or "tree numbers"."""
    return report(_filled(what))


def module_name() -> bytes:
    """The module that the out-of-memory report names: the program's file name without its
    folder ("desctree" here, "desctree.exe" for the Windows build)."""
    return os.path.basename(settings.current.program).encode()


def out_of_memory(module: Union[bytes, re.Pattern, None] = None) -> re.Pattern:
    """Standard output of a run that ran out of memory, to be matched whole: the report
    names `module` (bytes, or a pattern of them; by default module_name()) and an address of
    eight hexadecimal digits, the group "address"."""
    if module is None:
        module = module_name()
    named = module.pattern if isinstance(module, re.Pattern) else re.escape(module)
    before, between, after = _filled("out of memory", b"\0", b"\0").split(b"\0")
    return re.compile(re.escape(BEGIN + before) + named + re.escape(between) +
                      rb"(?P<address>[0-9A-F]{8})" + re.escape(after + LINE_END))


# The system's texts for the errors that the tests make, as the program's reports give them.
_POSIX_REASONS = {
    "missing": b"No such file or directory",
    "in use": b"the file is in use by another process",  # the program's own
    "is a directory": b"Is a directory",
    "denied": b"Permission denied",
    "too large": b"File too large",
    "disk full": b"No space left on device",
    "io error": b"Input/output error",
}
# The texts that the Windows system (as Wine gives them) has for the same errors.
_WINDOWS_REASONS = {
    "missing": b"File not found.",
    "in use": b"Sharing violation.",
    "denied": b"Access denied.",  # also for a directory in place of a file
    "too large": b"General failure.",  # Wine's text for a write past the file-size limit
    "disk full": b"Disk full.",
    "io error": b"Not ready.",  # Wine's text for EIO
}


def reason(kind: str) -> bytes:
    """The system's text for an error of `kind`, as the program's reports give it."""
    return windows_reason(kind) if pe.windows_program() else _POSIX_REASONS[kind]


def posix_reason(kind: str) -> bytes:
    """The Linux program's text for an error of `kind`, whatever the program under test."""
    return _POSIX_REASONS[kind]


def windows_reason(kind: str) -> bytes:
    """The Windows system's English text for an error of `kind`, as Wine gives it, whatever
    the program under test."""
    return _WINDOWS_REASONS[kind]


IO_ERROR = _POSIX_REASONS["io error"]  # EIO, as the fault injection (Linux only) gives it
