#!/usr/bin/env python3
"""check_pe.py passes the built executable and fails, naming what is missing, on copies of it
that each lack one protection (an image flag, the .reloc section, a stack protector's symbol)
or name another subsystem, Windows version or a DLL that Windows does not ship.

usage: check_pe_test.py --objdump PATH --objcopy PATH --machine x86|AMD64
                        --windows-version MAJOR.MINOR PROGRAM [unittest arguments]
"""

import argparse
import os
import struct
import subprocess

from desctree_testing import driver, edited_copies, pe
from desctree_testing.edited_copies import EditedCopies, run_check

HERE = os.path.dirname(os.path.abspath(__file__))

OPTIONS = argparse.Namespace()

# The built program's DllCharacteristics, and for each image flag cleared from them alone,
# what check_pe.py must say.
BUILT_FLAGS = {"x86": 0x8140, "AMD64": 0x8160}
WITHOUT_FLAG = {
    "x86": [
        ("DYNAMIC_BASE", 0x0040, "DllCharacteristics 0x8100 lacks DYNAMIC_BASE"),
        ("NX_COMPAT", 0x0100, "DllCharacteristics 0x8040 lacks NX_COMPAT"),
        ("TERMINAL_SERVER_AWARE", 0x8000, "DllCharacteristics 0x0140 lacks TERMINAL_SERVER_AWARE"),
    ],
    "AMD64": [
        ("HIGH_ENTROPY_VA", 0x0020, "DllCharacteristics 0x8140 lacks HIGH_ENTROPY_VA"),
        ("DYNAMIC_BASE", 0x0040, "DllCharacteristics 0x8120 lacks DYNAMIC_BASE"),
        ("NX_COMPAT", 0x0100, "DllCharacteristics 0x8060 lacks NX_COMPAT"),
        ("TERMINAL_SERVER_AWARE", 0x8000, "DllCharacteristics 0x0160 lacks TERMINAL_SERVER_AWARE"),
    ],
}


def check(program):
    return run_check(os.path.join(HERE, "check_pe.py"), "--objdump", OPTIONS.objdump,
                     "--machine", OPTIONS.machine, "--windows-version", OPTIONS.windows_version,
                     program)


class CheckPe(EditedCopies):
    def test_passes_the_built_program(self):
        self.assertEqual(check(self.copy("as-built")), (0, []))

    def test_names_each_missing_image_flag(self):
        at = pe.field_offset(self.original, "OPTIONAL_HEADER", "DllCharacteristics")
        self.assertEqual(struct.unpack_from("<H", self.original, at)[0],
                         BUILT_FLAGS[OPTIONS.machine], "the build's image flags changed")
        for name, bit, problem in WITHOUT_FLAG[OPTIONS.machine]:
            with self.subTest(name):
                data = bytearray(self.original)
                struct.pack_into("<H", data, at, BUILT_FLAGS[OPTIONS.machine] & ~bit)
                path = self.copy(f"without-{name}", data)
                self.assertEqual(check(path), (1, [f"{path}: {problem}"]))

    def test_names_each_wrong_header_field(self):
        major, minor = OPTIONS.windows_version.split(".")
        later = f"{int(major) + 1}.{minor}"
        cases = [
            ("subsystem", "OPTIONAL_HEADER", "Subsystem", 2, "subsystem: 2, expected 3"),
            ("operating-system version", "OPTIONAL_HEADER", "MajorOperatingSystemVersion",
             int(major) + 1, f"operating-system version: {later!r}, expected "
             f"{OPTIONS.windows_version!r}"),
            ("subsystem version", "OPTIONAL_HEADER", "MajorSubsystemVersion", int(major) + 1,
             f"subsystem version: {later!r}, expected {OPTIONS.windows_version!r}"),
        ]
        for name, header, field, value, problem in cases:
            with self.subTest(name):
                path = self.edited(f"other {name}", pe.field_offset(self.original, header, field),
                                   struct.pack("<H", value))
                self.assertEqual(check(path), (1, [f"{path}: {problem}"]))

    def test_names_a_dll_that_windows_does_not_ship(self):
        dll = sorted(pe.headers(self.program).imports)[0].encode()
        self.assertEqual(self.original.count(dll + b"\0"), 1, f"{dll} is named more than once")
        other = b"X" + dll[1:]
        path = self.copy("other dll", self.original.replace(dll + b"\0", other + b"\0"))
        self.assertEqual(check(path), (1, [f"{path}: imports {other.decode()}, which Windows "
                                           "does not ship"]))

    def test_names_a_program_whose_import_directory_is_zeroed(self):
        path = self.edited("no imports", pe.data_directory_offset(self.original, "IMPORT"),
                           bytes(8))
        self.assertEqual(check(path), (1, [f"{path}: no imported DLLs listed"]))

    def test_names_a_missing_section_or_symbol(self):
        prefix = "_" if OPTIONS.machine == "x86" else ""
        cases = [
            ("relocations", ["--remove-section=.reloc"],
             "no .reloc section: the system cannot move the image"),
            ("failure handler", [f"--strip-symbol={prefix}__stack_chk_fail"],
             f"no symbol {prefix}__stack_chk_fail: no stack protector"),
            ("canary", [f"--strip-symbol={prefix}__stack_chk_guard"],
             f"no symbol {prefix}__stack_chk_guard: no stack protector"),
        ]
        for name, objcopy_options, problem in cases:
            with self.subTest(name):
                path = os.path.join(self.work, f"without-{name.replace(' ', '-')}.exe")
                subprocess.run([OPTIONS.objcopy, *objcopy_options, self.program, path],
                               check=True)
                self.assertEqual(check(path), (1, [f"{path}: {problem}"]))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--machine", required=True, choices=sorted(BUILT_FLAGS))
    parser.add_argument("--windows-version", required=True)
    edited_copies.checked_program(parser)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=edited_copies.take_checked_program(CheckPe), options=OPTIONS,
                require_program=False)
