#!/usr/bin/env python3
"""Checks that a Windows executable imports only functions that the oldest Windows it runs on
has. The toolchain's headers must declare each function it imports from a system DLL when
compiled for that Windows (_WIN32_WINNT); each msvcrt.dll import must be one that the import
library of that Windows's C run-time lists. The program's imports are read with pefile
(desctree_testing.pe), the import library with objdump."""

import argparse
import os
import re
import subprocess
import sys

from desctree_testing import pe

C_RUN_TIME = "msvcrt.dll"


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def objdump(tool, *arguments):
    result = run([tool, *arguments])
    if result.returncode != 0:
        sys.exit(f"{tool} {' '.join(arguments)} failed: {result.stderr.strip()}")
    return result.stdout


def undeclared(compiler, win32_winnt, names):
    """The names that <windows.h> does not declare for that Windows: a C file that takes the
    address of each fails to compile on those."""
    source = "#include <windows.h>\nconst void *const imported[] = {\n"
    source += "".join(f"  (const void *)&{name},\n" for name in names) + "};\n"
    result = run([compiler, "-x", "c", "-fsyntax-only", f"-D_WIN32_WINNT={win32_winnt}", "-"],
                 input=source, env={**os.environ, "LC_ALL": "C"})
    if result.returncode == 0:
        return []
    found = sorted(set(re.findall(r"'(\w+)' undeclared", result.stderr)))
    if not found:
        sys.exit(f"{compiler} failed on the imports' declarations:\n{result.stderr}")
    return found


def exported_names(tool, import_library):
    """The names an import library's members import: each member's .idata$6 section holds a
    2-byte hint, then the name as the DLL exports it."""
    names = set()
    blocks = objdump(tool, "-s", "-j", ".idata$6", import_library).split(
        "Contents of section .idata$6:\n")[1:]
    for block in blocks:
        data = bytearray()
        for line in block.splitlines():
            if not re.match(r" [0-9a-f]+ [0-9a-f]", line):
                break
            data += bytes.fromhex("".join(line[1:].split("  ")[0].split()[1:]))
        end = data.find(0, 2)
        names.add(data[2:end if end >= 0 else len(data)].decode("ascii"))
    names.discard("")
    if not names:
        sys.exit(f"{import_library}: no imported names found")
    return names


def problems(args):
    found = []
    for dll, names in pe.headers(args.program).imports.items():
        if dll.lower() == C_RUN_TIME:
            known = exported_names(args.objdump, args.msvcrt_exports)
            found += [f"imports {name} from {dll}, which {args.msvcrt_exports} does not list"
                      for name in names if name not in known]
        else:
            found += [f"imports {name} from {dll}, which <windows.h> does not declare "
                      f"with _WIN32_WINNT={args.win32_winnt}"
                      for name in undeclared(args.compiler, args.win32_winnt, names)]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True, help="the target's objdump")
    parser.add_argument("--compiler", required=True, help="the target's C or C++ compiler")
    parser.add_argument("--win32-winnt", required=True,
                        help="the oldest Windows the program runs on, as _WIN32_WINNT (0x0501)")
    parser.add_argument("--msvcrt-exports", required=True,
                        help="the import library of that Windows's msvcrt.dll, or of a DLL "
                             "of the same sources")
    parser.add_argument("--list", action="store_true", help="print the imports, by DLL")
    parser.add_argument("program")
    args = parser.parse_args()
    if args.list:
        for dll, names in pe.headers(args.program).imports.items():
            print(f"{dll} ({len(names)}): {' '.join(sorted(names))}")
    found = problems(args)
    for problem in found:
        print(f"{args.program}: {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
