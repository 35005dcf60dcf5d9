"""A line too long to hold in memory: a sparse file of NUL bytes with no LF, the report that
the program gives when it runs out of memory on it, and where the reported address lies."""

import os
import re
import tempfile

from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import BEGIN, module_name
from desctree_testing.pe import executable_format, preferred_image_base
from desctree_testing.workspace import sparse_file

LONG_LINE_SIZE = 4 << 30


def report_pattern() -> re.Pattern:
    """The out-of-memory report of the program under test; group 1 is the address."""
    return re.compile(re.escape(BEGIN + b"Exception EOutOfMemory in module " + module_name() +
                                b" at ") + rb"([0-9A-F]{8})" + re.escape(b".\nOut of memory.\r\n"))


def file_address(reported: int) -> int:
    """The address in the program's file that a reported address names: a 64-bit Windows
    program reports its offset from the image base, a 32-bit one the preferred base plus the
    offset, a position-independent Linux program its offset."""
    if executable_format() == "PE32+":
        return preferred_image_base() + reported
    return reported


class OneLongLine(DesctreeTestCase):
    """Cases that read the long line, a sparse file made once for the class
    (`one_long_line`)."""

    @classmethod
    def setUpClass(cls):
        descriptor, cls.one_long_line = tempfile.mkstemp(prefix="desctree-e2e-", suffix=".bin")
        os.close(descriptor)
        sparse_file(LONG_LINE_SIZE)(cls.one_long_line)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.one_long_line)
