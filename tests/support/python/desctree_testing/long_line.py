"""A line too long to hold in memory: a sparse file of NUL bytes with no LF, and where the
address lies that the program's out-of-memory report (expected.out_of_memory) names."""

import os
import tempfile

from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.pe import executable_format, preferred_image_base
from desctree_testing.workspace import sparse_file

LONG_LINE_SIZE = 4 << 30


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
