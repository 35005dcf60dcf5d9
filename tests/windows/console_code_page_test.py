#!/usr/bin/env python3
"""Under Wine, output redirected from a console whose output code page `chcp` changed: the
report comes in that code page, not in the OEM one; where that code page cannot hold the
reason in the user's language, the system's English text. The program runs as
`cmd /c "chcp N >nul & desctree.exe > out.txt"` on a pseudo-terminal, which gives cmd and
the program their console.

usage: console_code_page_test.py --program PATH --drive-c DIR --launcher CMD
                                 [unittest arguments]
"""

import dataclasses
import os
import tempfile

from desctree_testing import driver, run, settings
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import cannot_open, windows_reason
from desctree_testing.languages import FRENCH, RUSSIAN, Language, shown_on_console
from desctree_testing.workspace import as_directory


@dataclasses.dataclass
class CodePageCase:
    language: Language
    code_page: int  # what chcp sets
    descriptor_file: object  # as run_desctree takes it
    output: bytes  # what the redirected output must hold


# Wine's texts for ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED (a directory in place of the
# descriptor file). The OEM code pages of these languages are 866 and 850.
CASES = [
    CodePageCase(RUSSIAN, 1251, None, cannot_open("Файл не найден.".encode("cp1251"))),
    CodePageCase(FRENCH, 1252, as_directory, cannot_open("Accès refusé.".encode("cp1252"))),
    CodePageCase(RUSSIAN, 437, None, cannot_open(windows_reason("missing"))),
]


def windows_path(path: str) -> str:
    """`path` as Wine's drive Z:, the host's root, names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def in_cmd(line: str) -> list:
    """The command words that run `line` in Wine's cmd, through the program's launcher."""
    words = run.command()
    return [*words[:words.index(settings.program())], "cmd", "/c", line]


def output_after_chcp(test, case: CodePageCase) -> bytes:
    """What the program's redirected output holds after a run in `case`'s language and code
    page; shown_on_console checks the status and that no table was made."""
    with tempfile.TemporaryDirectory(prefix="desctree-e2e-output-") as folder:
        output = os.path.join(folder, "out.txt")
        shown_on_console(test, case.language, case.descriptor_file, in_cmd(
            f"chcp {case.code_page} >nul & {windows_path(settings.program())} > "
            f"{windows_path(output)}"))
        with open(output, "rb") as file:
            return file.read()


class ChangedCodePage(DesctreeTestCase):
    def test_redirected_output_follows_the_consoles_code_page(self):
        for case in CASES:
            with self.subTest(case.language.name, code_page=case.code_page):
                self.assertEqual(output_after_chcp(self, case), case.output)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0])
