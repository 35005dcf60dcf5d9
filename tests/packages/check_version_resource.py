#!/usr/bin/env python3
"""Reads the version resource (VS_VERSION_INFO) back from a Windows executable and checks
its fixed version numbers and its strings against the values given."""

import argparse
import sys

from desctree_testing import pe

FIXED_INFO_SIGNATURE = 0xFEEF04BD


def problems(program, fixed_version, expected):
    image = pe.parse(program, "RESOURCE")
    count = pe.version_resource_count(image)
    if count != 1:
        return [f"{count} version resources, expected 1"]
    info = pe.version_info(image)
    if info.signature != FIXED_INFO_SIGNATURE:
        return [f"fixed file info signature {info.signature:#x}, "
                f"expected {FIXED_INFO_SIGNATURE:#x}"]
    found = [f"fixed {name} version {actual}, expected {fixed_version}"
             for name, actual in (("file", info.file_version), ("product", info.product_version))
             if actual != fixed_version]
    if len(info.string_tables) != 1:
        return found + [f"string tables {sorted(info.string_tables)}, expected one"]
    (language, strings), = info.string_tables.items()
    if info.translations != [language]:
        found.append(f"translations {info.translations}, expected [{language!r}]")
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
    return pe.report_problems(args.program, lambda: problems(args.program, args.fixed_version, expected))


if __name__ == "__main__":
    sys.exit(main())
