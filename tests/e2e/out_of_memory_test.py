"""A line too long to hold in memory: the fixed-form report right after "Begin", status 1,
no closing wait, and desctree.txt neither created nor changed."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

from desctree_run import (BEGIN, KEEP_OPEN, DesctreeTestCase, link_to, module_name, native_only,
                          program, run_desctree, sparse_file)

ADDRESS_SPACE_LIMIT = 128 << 20  # the program needs less than 16 MiB besides the line
LONG_LINE_SIZE = 4 << 30  # NUL bytes, and no LF
OLDER_TABLE = b"D000005\tA01.047\tAbdomen\r\n"


def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE_LIMIT, ADDRESS_SPACE_LIMIT))


def report_pattern() -> re.Pattern:
    return re.compile(re.escape(BEGIN + b"Exception EOutOfMemory in module " + module_name() +
                                b" at ") + rb"([0-9A-F]{8})" + re.escape(b".\nOut of memory.\r\n"))


def address_sanitized() -> bool:
    with open(program(), "rb") as file:
        return b"__asan_init" in file.read()


class OutOfMemory(DesctreeTestCase):
    @classmethod
    def setUpClass(cls):
        if address_sanitized():
            raise unittest.SkipTest("the address sanitizer needs more address space than the limit")
        descriptor, cls.one_long_line = tempfile.mkstemp(prefix="desctree-e2e-", suffix=".bin")
        os.close(descriptor)
        sparse_file(LONG_LINE_SIZE)(cls.one_long_line)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.one_long_line)

    def run_out_of_memory(self, older_table):
        # Standard input stays open: a closing wait would last until the timeout.
        result = run_desctree(link_to(self.one_long_line), stdin=KEEP_OPEN, timeout=30,
                              older_table=older_table, preexec=limit_address_space)
        match = report_pattern().fullmatch(result.stdout)
        self.assertIsNotNone(match, result.describe())
        self.assertRun(result, result.stdout, 1, older_table)
        return match.group(1).decode()

    @native_only("the address-space limit is set in the child")
    def test_reports_and_leaves_the_older_table(self):
        self.run_out_of_memory(OLDER_TABLE)

    @native_only("the address-space limit is set in the child")
    def test_creates_no_table_and_names_the_allocation_site(self):
        address = self.run_out_of_memory(None)
        if shutil.which("addr2line") is None:
            self.skipTest("no addr2line")
        where = subprocess.run(["addr2line", "-e", program(), "0x" + address],
                               capture_output=True, check=True).stdout.decode()
        self.assertIn("platform/line_reader.cpp:", where)
