#!/usr/bin/env python3
"""Reads the version resource (VS_VERSION_INFO) back from a Windows executable and checks
its fixed version numbers and its strings against the values given."""

import argparse
import struct
import sys

RT_VERSION = 16
RESOURCE_DIRECTORY = 2  # index of the resource table among the optional header's directories
FIXED_INFO_SIGNATURE = 0xFEEF04BD


class Image:
    """A PE file's bytes, with its sections to map virtual addresses to file offsets."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        self.resource_rva, self.resource_size = struct.unpack_from(
            "<II", data, directories + 8 * RESOURCE_DIRECTORY)
        table = optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i)
                         for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")


def directory_entries(image, directory):
    """The (id, offset) pairs of a resource directory; offsets are from the table's start."""
    named, numbered = struct.unpack_from("<12xHH", image.data, directory)
    entries = []
    for i in range(named + numbered):
        name, target = struct.unpack_from("<II", image.data, directory + 16 + 8 * i)
        entries.append((name, target))
    return entries


def version_resources(image):
    """The bytes of every RT_VERSION resource, in every language."""
    if not image.resource_rva:
        return []
    base = image.offset(image.resource_rva)
    found = []

    def walk(directory, depth):
        for name, target in directory_entries(image, directory):
            if depth == 0 and name != RT_VERSION:
                continue
            if target & 0x80000000:
                walk(base + (target & 0x7FFFFFFF), depth + 1)
            else:
                rva, size = struct.unpack_from("<II", image.data, base + target)
                start = image.offset(rva)
                found.append(image.data[start:start + size])

    walk(base, 0)
    return found


def aligned(offset):
    return (offset + 3) & ~3


def parse_block(data, start):
    """One version block: (key, value, children, end). A text value is a str, a binary one
    bytes; children are blocks of the same form."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, start)
    end = start + length
    key_end = start + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[start + 6:key_end].decode("utf-16-le")
    value_start = aligned(key_end + 2)
    if value_type == 1:  # text: the length counts UTF-16 units, the closing NUL among them
        raw = data[value_start:value_start + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        value_end = value_start + 2 * value_length
    else:
        value = data[value_start:value_start + value_length]
        value_end = value_start + value_length
    children = []
    child = aligned(value_end)
    while child < end:
        block = parse_block(data, child)
        children.append(block)
        child = aligned(block[3])
    return key, value, children, end


def read_version_info(data):
    """The fixed file info's versions, the string tables by language and the translations."""
    key, fixed, children, _ = parse_block(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"root block is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_INFO_SIGNATURE:
        raise ValueError(f"fixed file info signature {signature:#x}")

    def version(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    tables, translations = {}, []
    for name, _, blocks, _ in children:
        if name == "StringFileInfo":
            for language, _, strings, _ in blocks:
                tables[language.upper()] = {k: v for k, v, _, _ in strings}
        elif name == "VarFileInfo":
            for var, value, _, _ in blocks:
                if var == "Translation":
                    translations += [f"{lang:04X}{page:04X}" for lang, page in
                                     struct.iter_unpack("<HH", value)]
    return version(file_ms, file_ls), version(product_ms, product_ls), tables, translations


def problems(program, fixed_version, expected):
    with open(program, "rb") as file:
        image = Image(file.read())
    resources = version_resources(image)
    if len(resources) != 1:
        return [f"{len(resources)} version resources, expected 1"]
    file_version, product_version, tables, translations = read_version_info(resources[0])
    found = [f"fixed {name} version {actual}, expected {fixed_version}"
             for name, actual in (("file", file_version), ("product", product_version))
             if actual != fixed_version]
    if len(tables) != 1:
        return found + [f"string tables {sorted(tables)}, expected one"]
    (language, strings), = tables.items()
    if translations != [language]:
        found.append(f"translations {translations}, expected [{language!r}]")
    found += [f"{name}: {strings.get(name)!r}, expected {value!r}"
              for name, value in expected.items() if strings.get(name) != value]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--fixed-version", required=True, help="e.g. 1.0.0.0")
    parser.add_argument("--string", action="append", default=[], metavar="NAME=VALUE",
                        help="a string the table must hold (repeatable)")
    parser.add_argument("program")
    args = parser.parse_args()
    expected = dict(item.split("=", 1) for item in args.string)
    try:
        found = problems(args.program, args.fixed_version, expected)
    except (ValueError, KeyError, struct.error) as error:
        found = [f"unreadable: {error}"]
    for problem in found:
        print(f"{args.program}: {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
