#!/usr/bin/env python3
"""Checks a Windows executable's headers: its format, machine, subsystem, the oldest Windows
it names (operating-system and subsystem versions), that it imports nothing beyond the DLLs
that Windows itself ships, and its protections: the image flags that the build asks for, the
relocations that let the system move it, and the stack protector. The headers are read with
pefile (desctree_testing.pe), the symbol table with objdump."""

import argparse
import os
import re
import subprocess
import sys

from desctree_testing import pe

# What each target's optional header must say: PE32 or PE32+.
FORMATS = {"x86": "PE32", "AMD64": "PE32+"}

# DLLs that are part of every Windows installation.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

CONSOLE_SUBSYSTEM = 3  # IMAGE_SUBSYSTEM_WINDOWS_CUI

# The optional header's DllCharacteristics that each target must have: a random image base
# (64-bit: from the whole address space), no execution of data, and no terminal-server shims.
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x20, 0x40, 0x100, 0x8000
IMAGE_FLAGS = {
    "x86": {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT,
            "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE},
    "AMD64": {"HIGH_ENTROPY_VA": HIGH_ENTROPY_VA, "DYNAMIC_BASE": DYNAMIC_BASE,
              "NX_COMPAT": NX_COMPAT, "TERMINAL_SERVER_AWARE": TERMINAL_SERVER_AWARE},
}

# The stack protector's failure handler and canary, as the symbol table names them (the
# 32-bit target puts an underscore before every C name).
STACK_PROTECTOR_SYMBOLS = ("__stack_chk_fail", "__stack_chk_guard")


def symbols(tool, program):
    """The names in the COFF symbol table, which pefile does not read."""
    # objdump's words are translated in other locales; the checks read the English ones.
    result = subprocess.run([tool, "-t", program], capture_output=True, text=True,
                            env={**os.environ, "LC_ALL": "C"})
    if result.returncode != 0:
        sys.exit(f"{program}: {tool} -t failed: {result.stderr.strip()}")
    return set(re.findall(r"(\S+)$", result.stdout, re.MULTILINE))


def protection_problems(tool, program, machine, headers):
    found = [f"DllCharacteristics {headers.image_flags:#06x} lacks {name}"
             for name, bit in IMAGE_FLAGS[machine].items() if not headers.image_flags & bit]
    if ".reloc" not in headers.sections:
        found.append("no .reloc section: the system cannot move the image")
    named = symbols(tool, program)
    prefix = "_" if machine == "x86" else ""
    found += [f"no symbol {prefix}{name}: no stack protector"
              for name in STACK_PROTECTOR_SYMBOLS if prefix + name not in named]
    return found


def problems(tool, program, machine, windows_version):
    headers = pe.headers(program)
    expected = [
        ("machine", headers.machine, machine),
        ("format", headers.format, FORMATS[machine]),
        ("subsystem", headers.subsystem, CONSOLE_SUBSYSTEM),
        ("operating-system version", headers.os_version, windows_version),
        ("subsystem version", headers.subsystem_version, windows_version),
    ]
    found = [f"{name}: {actual!r}, expected {wanted!r}"
             for name, actual, wanted in expected if actual != wanted]
    if not headers.imports:
        found.append("no imported DLLs listed")
    found += [f"imports {dll}, which Windows does not ship"
              for dll in headers.imports if dll.lower() not in SYSTEM_DLLS]
    return found + protection_problems(tool, program, machine, headers)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True, help="the target's objdump")
    parser.add_argument("--machine", required=True, choices=sorted(FORMATS))
    parser.add_argument("--windows-version", required=True,
                        help="the oldest Windows the program runs on, as MAJOR.MINOR (5.1)")
    parser.add_argument("program")
    args = parser.parse_args()
    return pe.report_problems(args.program, lambda: problems(args.objdump, args.program, args.machine, args.windows_version))


if __name__ == "__main__":
    sys.exit(main())
