#!/usr/bin/env python3
"""check_version_resource.py passes the built executable and fails, naming what is wrong, on
copies of it whose version resource has another fixed version, fixed-info signature, string,
translation or root block, a second translation, or no version resource at all.

usage: check_version_resource_test.py --fixed-version V [--string NAME=VALUE]... PROGRAM
                                      [unittest arguments]
"""

import argparse
import os
import struct

from desctree_testing import driver, edited_copies, pe
from desctree_testing.edited_copies import EditedCopies, run_check

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = argparse.Namespace()


def check(program):
    strings = [word for item in OPTIONS.string for word in ("--string", item)]
    return run_check(os.path.join(HERE, "check_version_resource.py"),
                     "--fixed-version", OPTIONS.fixed_version, *strings, program)


def utf16(text):
    return text.encode("utf-16-le")


def value_after(data, key, value):
    """Where `value` starts after the one NUL-ended UTF-16 `key` of the version resource."""
    named = utf16(key + "\0")
    if data.count(named) != 1:
        raise AssertionError(f"{key!r} is named {data.count(named)} times in the program")
    return data.index(value, data.index(named))


def translation(language):
    """A translation ("040904B0") as the version resource holds it: two little-endian words."""
    return struct.pack("<HH", int(language[:4], 16), int(language[4:], 16))


def another_language(language):
    return f"{int(language[:4], 16) ^ 1:04X}{language[4:]}"


def one_more(version):
    *first, last = version.split(".")
    return ".".join([*first, str(int(last) + 1)])


class CheckVersionResource(EditedCopies):
    def setUp(self):
        super().setUp()
        self.image = pe.parse(self.original, "RESOURCE")

    def test_passes_the_built_program(self):
        self.assertEqual(check(self.program), (0, []))

    def test_names_each_wrong_field(self):
        fixed = self.image.VS_FIXEDFILEINFO[0]
        strings = dict(item.split("=", 1) for item in OPTIONS.string)
        name, value = next(iter(strings.items()))
        language = pe.version_info(self.image).translations[0]
        other_language = another_language(language)
        cases = [
            ("file version", fixed.get_field_absolute_offset("FileVersionLS"),
             struct.pack("<I", fixed.FileVersionLS + 1),
             f"fixed file version {one_more(OPTIONS.fixed_version)}, expected "
             f"{OPTIONS.fixed_version}"),
            ("product version", fixed.get_field_absolute_offset("ProductVersionLS"),
             struct.pack("<I", fixed.ProductVersionLS + 1),
             f"fixed product version {one_more(OPTIONS.fixed_version)}, expected "
             f"{OPTIONS.fixed_version}"),
            ("signature", fixed.get_field_absolute_offset("Signature"),
             struct.pack("<I", fixed.Signature - 1),
             f"fixed file info signature {fixed.Signature - 1:#x}, expected 0xfeef04bd"),
            ("string", value_after(self.original, name, utf16(value)), utf16("X"),
             f"{name}: {'X' + value[1:]!r}, expected {value!r}"),
            ("translation", value_after(self.original, "Translation", translation(language)),
             translation(other_language),
             f"translations [{other_language!r}], expected [{language!r}]"),
            ("root block", value_after(self.original, "VS_VERSION_INFO", utf16("VS_")),
             utf16("XS_"), "unreadable: the version resource holds no VS_VERSION_INFO block"),
        ]
        for case, at, new_bytes, problem in cases:
            with self.subTest(case):
                path = self.edited(case, at, new_bytes)
                self.assertEqual(check(path), (1, [f"{path}: {problem}"]))

    def test_names_a_second_translation(self):
        var, = [var for block in self.image.FileInfo[0] for var in getattr(block, "Var", [])]
        language = pe.version_info(self.image).translations[0]
        other_language = another_language(language)
        value = value_after(self.original, "Translation", translation(language))
        data = bytearray(self.original)
        struct.pack_into("<H", data, var.get_field_absolute_offset("ValueLength"), 8)
        data[value + 4:value + 8] = translation(other_language)
        path = self.copy("second translation", bytes(data))
        self.assertEqual(check(path), (1, [f"{path}: translations {[language, other_language]}, "
                                           f"expected [{language!r}]"]))

    def test_names_a_missing_version_resource(self):
        kind, = [kind for kind in self.image.DIRECTORY_ENTRY_RESOURCE.entries
                 if kind.id == pe.RT_VERSION]
        path = self.edited("no version resource", kind.struct.get_field_absolute_offset("Name"),
                           struct.pack("<I", pe.RT_VERSION + 1))
        self.assertEqual(check(path), (1, [f"{path}: 0 version resources, expected 1"]))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--fixed-version", required=True)
    parser.add_argument("--string", action="append", default=[])
    edited_copies.checked_program(parser)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=edited_copies.take_checked_program(CheckVersionResource),
                options=OPTIONS, require_program=False)
