"""What the program should print and leave: its reports, and the system's reasons in them."""

import os

from desctree_testing import pe, settings


DESCRIPTOR_PATH = b"c:\\tesk\\mesh\\d2004.bin"  # as the messages name it
TABLE_NAME = "desctree.txt"


BEGIN = b"Begin\r\n"
NORMAL_STDOUT = b"Begin\r\nEnd\r\n"


def module_name() -> bytes:
    """The module that the out-of-memory report names: the program's file name without its
    folder ("desctree" here, "desctree.exe" for the Windows build)."""
    return os.path.basename(settings.current.program).encode()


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
    return (_WINDOWS_REASONS if pe.windows_program() else _POSIX_REASONS)[kind]



def report(text: bytes) -> bytes:
    """Standard output of a run that ends with the report `text` in place of "End"."""
    return BEGIN + text + b"\r\n"



ABSENT = None  # expected table: there is no desctree.txt


IO_ERROR = b"Input/output error"  # EIO, as the fault injection gives it


def cannot(action: str, reason: bytes) -> bytes:
    """Standard output of a run that ends with "Cannot open" or "Cannot read" for
    c:\\tesk\\mesh\\d2004.bin, or "Cannot create" or "Cannot write" for desctree.txt, and
    `reason`, the system's text for the error."""
    subject = DESCRIPTOR_PATH if action in ("open", "read") else TABLE_NAME.encode()
    return report(b"Cannot " + action.encode() + b" " + subject + b": " + reason)
