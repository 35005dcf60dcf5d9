#!/usr/bin/env python3
"""Checks a Windows executable's headers with objdump: its format, machine, subsystem, the
oldest Windows it names (operating-system and subsystem versions), that it imports nothing
beyond the DLLs that Windows itself ships, and its protections: the image flags that the
build asks for, the relocations that let the system move it, and the stack protector."""

import argparse
import os
import re
import subprocess
import sys

# What each target must be: objdump's file format and architecture, and the optional
# header's magic number.
FORMS = {
    "x86": ("pei-i386", "i386", "010b (PE32)"),
    "AMD64": ("pei-x86-64", "i386:x86-64", "020b (PE32+)"),
}

# DLLs that are part of every Windows installation.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll"}

CONSOLE_SUBSYSTEM = "00000003 (Windows CUI)"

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


def objdump(tool, option, program):
    # objdump's words are translated in other locales; the checks read the English ones.
    result = subprocess.run([tool, option, program], capture_output=True, text=True,
                            env={**os.environ, "LC_ALL": "C"})
    if result.returncode != 0:
        sys.exit(f"{program}: {tool} {option} failed: {result.stderr.strip()}")
    return result.stdout


def field(dump, pattern):
    found = re.search(pattern, dump, re.MULTILINE)
    return " ".join(found.group(1).split()) if found else None


def version(private, kind):
    major = field(private, rf"^Major{kind}Version\s+(\d+)$")
    minor = field(private, rf"^Minor{kind}Version\s+(\d+)$")
    return f"{major}.{minor}"


def protection_problems(tool, program, machine, private):
    found = []
    characteristics = field(private, r"^DllCharacteristics\s+([0-9a-fA-F]+)$")
    flags = int(characteristics, 16) if characteristics else 0
    found += [f"DllCharacteristics {flags:#06x} lacks {name}"
              for name, bit in IMAGE_FLAGS[machine].items() if not flags & bit]
    sections = re.findall(r"^\s*\d+\s+(\S+)\s+[0-9a-f]+\s", objdump(tool, "-h", program),
                          re.MULTILINE)
    if ".reloc" not in sections:
        found.append("no .reloc section: the system cannot move the image")
    symbols = set(re.findall(r"(\S+)$", objdump(tool, "-t", program), re.MULTILINE))
    prefix = "_" if machine == "x86" else ""
    found += [f"no symbol {prefix}{name}: no stack protector"
              for name in STACK_PROTECTOR_SYMBOLS if prefix + name not in symbols]
    return found


def problems(tool, program, machine, windows_version):
    file_format, architecture, magic = FORMS[machine]
    headers = objdump(tool, "-f", program)
    private = objdump(tool, "-p", program)
    expected = [
        ("file format", field(headers, r"file format (\S+)"), file_format),
        ("architecture", field(headers, r"^architecture: ([^,]+)"), architecture),
        ("magic", field(private, r"^Magic\s+(.+)$"), magic),
        ("subsystem", field(private, r"^Subsystem\s+(.+)$"), CONSOLE_SUBSYSTEM),
        ("operating-system version", version(private, "OSystem"), windows_version),
        ("subsystem version", version(private, "Subsystem"), windows_version),
    ]
    found = [f"{name}: {actual!r}, expected {wanted!r}"
             for name, actual, wanted in expected if actual != wanted]
    dlls = re.findall(r"DLL Name: (\S+)", private)
    if not dlls:
        found.append("no imported DLLs listed")
    found += [f"imports {dll}, which Windows does not ship"
              for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    return found + protection_problems(tool, program, machine, private)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--objdump", required=True, help="the target's objdump")
    parser.add_argument("--machine", required=True, choices=sorted(FORMS))
    parser.add_argument("--windows-version", required=True,
                        help="the oldest Windows the program runs on, as MAJOR.MINOR (5.1)")
    parser.add_argument("program")
    args = parser.parse_args()
    found = problems(args.objdump, args.program, args.machine, args.windows_version)
    for problem in found:
        print(f"{args.program}: {problem}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
