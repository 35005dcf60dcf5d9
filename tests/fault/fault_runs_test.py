"""Fault runs of the built program: a full disk, a descriptor file that fails or cannot be
opened, a desctree.txt that cannot be created, memory running out, and the table capacity.
Each checks standard output, the exit status and desctree.txt byte for byte."""

import array
import fcntl
import os
import re
import resource
import signal
import subprocess
import termios
import time
import tty

import desctree_run
import fault_run
from descriptor_files import Record, descriptor_file, numbered_records, tree_table
from desctree_run import (ABSENT, BEGIN, NORMAL_STDOUT, DesctreeTestCase, as_directory,
                          native_only, ofd_lock, reason, run_desctree, workspace)
from fault_run import IO_ERROR, cannot, unsanitized_only

RECORDS = numbered_records(40, 3)
INPUT = descriptor_file(RECORDS)
TABLE = tree_table(RECORDS)
OLDER = b"D000099\tZ99.999\tAn older table\r\n"


def file_size_limit(limit: int):
    """preexec: writes beyond `limit` bytes fail with EFBIG, as on a full disk. SIGXFSZ is
    ignored first; an ignored signal stays ignored in the program."""
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_file_size


def held_by_another(lock_type: int, of_input: bool):
    """while_running: another process holds the descriptor file or desctree.txt open
    under a lock of `lock_type`."""
    return lambda paths: ofd_lock(paths.input if of_input else paths.table, lock_type)


def symlink_to(target: str):
    return lambda path: os.symlink(target, path)


class FullDisk(DesctreeTestCase):
    def test_a_write_past_the_limit_leaves_no_table(self):
        older_tables = {"no older table": None, "an older table above the limit": OLDER * 200}
        for limit in (0, 127, 128, 1000, len(TABLE) - 1):
            for name, older in older_tables.items():
                with self.subTest(limit=limit, older=name):
                    result = run_desctree(INPUT, older_table=older,
                                          preexec=file_size_limit(limit))
                    self.assertRun(result, cannot("write", reason("too large")), 1, ABSENT)

    def test_a_table_that_just_fits_is_written_whole(self):
        result = run_desctree(INPUT, older_table=OLDER * 200,
                              preexec=file_size_limit(len(TABLE)))
        self.assertRun(result, NORMAL_STDOUT, 0, TABLE)


class DescriptorFileFaults(DesctreeTestCase):
    def test_each_fault_is_reported_and_the_older_table_kept(self):
        cases = [
            ("missing", None, None, cannot("open", reason("missing"))),
            ("a directory", as_directory, None, cannot("read", reason("is a directory"))),
            ("written under a lock by another process", INPUT,
             held_by_another(fcntl.F_WRLCK, of_input=True), cannot("open", reason("in use"))),
            # Reading the program's own memory from address 0 fails with EIO.
            ("a file whose reads fail", symlink_to("/proc/self/mem"), None,
             cannot("read", IO_ERROR)),
        ]
        for name, descriptor, while_running, stdout in cases:
            for older in (None, OLDER):
                with self.subTest(name, older_table=older is not None):
                    result = run_desctree(descriptor, older_table=older,
                                          while_running=while_running)
                    self.assertRun(result, stdout, 1, older)

    def test_another_reader_does_not_keep_it_from_being_read(self):
        result = run_desctree(INPUT, older_table=OLDER,
                              while_running=held_by_another(fcntl.F_RDLCK, of_input=True))
        self.assertRun(result, NORMAL_STDOUT, 0, TABLE)

    def test_a_read_that_fails_part_way(self):
        """The descriptor file is a terminal: the program reads the records waiting there,
        then its next read fails with EIO once the other end is closed."""
        part = descriptor_file(RECORDS[:3])
        with workspace(None, OLDER) as paths:
            master, terminal = os.openpty()
            try:
                tty.setraw(terminal)
                os.symlink(os.ttyname(terminal), paths.input)
                os.write(master, part)
                process = fault_run.start(paths)
                self.wait_until_all_read(terminal, process)
                os.close(master)
                master = -1
                result = fault_run.finish(process, paths)
            finally:
                os.close(terminal)
                if master >= 0:
                    os.close(master)
        self.assertRun(result, cannot("read", IO_ERROR), 1, OLDER)

    def wait_until_all_read(self, terminal: int, process: subprocess.Popen) -> None:
        """Waits until nothing is left to read on `terminal` and the program sleeps in its
        next read."""
        deadline = time.monotonic() + desctree_run.RUN_TIMEOUT
        while time.monotonic() < deadline:
            waiting = array.array("i", [0])
            fcntl.ioctl(terminal, termios.FIONREAD, waiting)
            if waiting[0] == 0 and process_state(process.pid) == "S":
                return
            self.assertIsNone(process.poll(), "the program ended before the read failed")
            time.sleep(0.005)
        process.kill()
        self.fail("the program never took the records from the terminal")


def process_state(pid: int) -> str:
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


class TableFaults(DesctreeTestCase):
    def test_an_older_table_that_cannot_be_created_over_stays_as_it_was(self):
        cases = [  # name, mode of the older table, while running, stdout
            ("read-only", 0o444, None, cannot("create", reason("denied"))),
            ("without any permission bit", 0o000, None, cannot("create", reason("denied"))),
            ("written under a lock by another process", None,
             held_by_another(fcntl.F_WRLCK, of_input=False), cannot("create", reason("in use"))),
            ("open for reading by another process", None,
             held_by_another(fcntl.F_RDLCK, of_input=False), cannot("create", reason("in use"))),
        ]
        for name, mode, while_running, stdout in cases:
            with self.subTest(name, root=os.geteuid() == 0):
                result = run_desctree(INPUT, older_table=OLDER, older_table_mode=mode,
                                      while_running=while_running)
                self.assertRun(result, stdout, 1, OLDER)

    def test_a_directory_in_its_place_stays_as_it_was(self):
        with workspace(INPUT) as paths:
            os.mkdir(paths.table)
            process = fault_run.start(paths)
            stdout, _ = process.communicate(timeout=desctree_run.RUN_TIMEOUT)
            self.assertEqual(stdout, cannot("create", reason("is a directory")))
            self.assertEqual(process.returncode, 1)
            self.assertTrue(os.path.isdir(paths.table))
            self.assertEqual(os.listdir(paths.table), [])


class OutOfMemory(DesctreeTestCase):
    LIMIT = 256 << 20  # bytes of address space

    @native_only("the address-space limit would bind the launcher")
    @unsanitized_only("the sanitizers reserve far more address space than the limit")
    def test_a_huge_line_after_good_records(self):
        def records_then_a_huge_line(path: str) -> None:
            with open(path, "wb") as file:
                file.write(INPUT)
                file.truncate(len(INPUT) + 4 * self.LIMIT)  # NUL bytes, no disk space

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (self.LIMIT, self.LIMIT))

        result = run_desctree(records_then_a_huge_line, older_table=OLDER,
                              preexec=limit_address_space, stdin=b"\n")
        match = re.fullmatch(re.escape(BEGIN) + rb"Exception EOutOfMemory in module " +
                             re.escape(desctree_run.module_name()) +
                             rb" at ([0-9A-F]{8})\.\nOut of memory\.\r\n", result.stdout)
        self.assertIsNotNone(match, result.describe())
        self.assertEqual(result.status, 1, result.describe())
        self.assertTable(result, OLDER)
        self.assertEqual(self.function_at(match.group(1)), "platform::LineReader::GrowGathered")

    def function_at(self, address: bytes) -> str:
        """The function that holds `address` in the program, by its symbols."""
        lines = subprocess.run(["addr2line", "-f", "-C", "-e", desctree_run.program(),
                                address.decode()], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        return lines[0].split("(")[0]


class Capacity(DesctreeTestCase):
    def test_tables_filled_to_capacity_convert_normally(self):
        records = numbered_records(25000, 2)  # and so 50,000 tree numbers
        result = run_desctree(descriptor_file(records, full_fields=False), older_table=OLDER)
        self.assertRun(result, NORMAL_STDOUT, 0, tree_table(records))

    def test_one_over_capacity_is_reported_and_the_older_table_kept(self):
        one_more_tree_number = numbered_records(25000, 2)
        one_more_tree_number[-1] = Record(b"Last", b"D025000", [b"Z01", b"Z02", b"Z03"])
        cases = [
            ("25,001 headings", numbered_records(25001, 1),
             b"Too many descriptors in c:\\tesk\\mesh\\d2004.bin: more than 25000"),
            ("50,001 tree numbers", one_more_tree_number,
             b"Too many tree numbers in c:\\tesk\\mesh\\d2004.bin: more than 50000"),
        ]
        for name, records, message in cases:
            with self.subTest(name):
                result = run_desctree(descriptor_file(records, full_fields=False),
                                      older_table=OLDER)
                self.assertRun(result, desctree_run.report(message), 1, OLDER)
