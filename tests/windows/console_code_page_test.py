#!/usr/bin/env python3
"""Under Wine, output redirected from a console whose output code page `chcp` changed: the
report comes in that code page, not in the OEM one; where that code page cannot hold the
reason in the user's language, the system's English text. The program runs as
`cmd /c "chcp N >nul & desctree.exe > out.txt"` on a pseudo-terminal, which gives cmd and
the program their console.

usage: console_code_page_test.py --program PATH --drive-c DIR --launcher CMD
                                 [unittest arguments]
"""

import argparse
import dataclasses
import os
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import desctree_run  # noqa: E402
from console_test import WAIT_LIMIT, open_terminal, read_until  # noqa: E402
from desctree_run import ABSENT, BEGIN, DesctreeTestCase, as_directory, workspace  # noqa: E402
from system_language_test import (CONSOLE_RUN_LIMIT, FRENCH, OPEN, RUSSIAN,  # noqa: E402
                                  Language, glibc_has, in_language)

_launcher = []  # the launcher's words
OUTPUT = "out.txt"


@dataclasses.dataclass
class CodePageCase:
    language: Language
    code_page: int  # what chcp sets
    descriptor_file: object  # as workspace takes it
    output: bytes  # what out.txt must hold


# Wine's texts for ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED (a directory in place of the
# descriptor file). The OEM code pages of these languages are 866 and 850.
CASES = [
    CodePageCase(RUSSIAN, 1251, None,
                 BEGIN + OPEN.encode() + "Файл не найден.".encode("cp1251") + b"\r\n"),
    CodePageCase(FRENCH, 1252, as_directory,
                 BEGIN + OPEN.encode() + "Accès refusé.".encode("cp1252") + b"\r\n"),
    CodePageCase(RUSSIAN, 437, None, BEGIN + OPEN.encode() + b"File not found.\r\n"),
]


def windows_path(path: str) -> str:
    """`path` as Wine's drive Z:, the host's root, names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def output_after_chcp(test, case: CodePageCase) -> bytes:
    """What out.txt holds after the run in `case`'s language and code page; checks its
    status and that no table was made."""
    if not glibc_has(case.language.terminal_locale):
        test.skipTest(f"glibc has no {case.language.terminal_locale}, in which Wine would "
                      f"write to the terminal (scripts/setup.sh makes it)")
    line = f"chcp {case.code_page} >nul & {windows_path(desctree_run.program())} > {OUTPUT}"
    master, slave = open_terminal()
    with workspace(case.descriptor_file) as paths:
        try:
            process = subprocess.Popen([*in_language(case.language), *_launcher, "cmd", "/c",
                                        line], cwd=paths.cwd, stdin=subprocess.DEVNULL,
                                       stdout=slave, stderr=subprocess.DEVNULL,
                                       start_new_session=True)
        finally:
            os.close(slave)
        try:
            shown = read_until(master, b"\0", CONSOLE_RUN_LIMIT)  # everything, to the end
            test.assertEqual(process.wait(timeout=WAIT_LIMIT), 1, shown)
            test.assertEqual(desctree_run.read_table(paths), ABSENT)
            with open(os.path.join(paths.cwd, OUTPUT), "rb") as file:
                return file.read()
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(master)


class ChangedCodePage(DesctreeTestCase):
    def test_redirected_output_follows_the_consoles_code_page(self):
        for case in CASES:
            with self.subTest(case.language.name, code_page=case.code_page):
                self.assertEqual(output_after_chcp(self, case), case.output)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--program", required=True, help="the built desctree.exe")
    parser.add_argument("--drive-c", required=True, help="the launcher's drive C:")
    parser.add_argument("--launcher", required=True, help="command put before the program")
    options, unittest_args = parser.parse_known_args()
    _launcher[:] = shlex.split(options.launcher)
    desctree_run.configure(options.program, options.drive_c, _launcher)
    unittest.main(argv=[sys.argv[0], *unittest_args], testRunner=desctree_run.SkipListingRunner)


if __name__ == "__main__":
    main()
