"""Reports in the Windows system's own language, under Wine, in Russian and French: on a
console (a pseudo-terminal) the reason reads as the language writes it; redirected to a pipe
or a file it is that text in the OEM code page (866, 850), as Windows' console tools write
redirected text, or, after `chcp`, in the console's code page; where that code page cannot
hold the user's language, the system's English text. The out-of-memory report names a
program file renamed with letters outside ASCII the same way.

Wine's languages and their code pages: see desctree_testing/languages.py. The Linux program
has no system language of its own to follow, and skips these; it sets no locale, so its
reasons are the C library's English texts in every language."""

import contextlib
import dataclasses
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from desctree_testing import run, settings, timeouts
from desctree_testing.assertions import DesctreeTestCase
from desctree_testing.expected import (ABSENT, cannot_open, out_of_memory, posix_reason,
                                       windows_reason)
from desctree_testing.languages import (FRENCH, RUSSIAN, RUSSIAN_ON_US_CODE_PAGES, Language,
                                        glibc_has, in_language, shown_on_console)
from desctree_testing.limits import ADDRESS_SPACE_LIMITS, limit_address_space
from desctree_testing.long_line import OneLongLine
from desctree_testing.pe import executable_format, windows_program
from desctree_testing.run import KEEP_OPEN, run_desctree
from desctree_testing.skips import linux_program_only, windows_program_only
from desctree_testing.workspace import as_directory, link_to


@dataclasses.dataclass
class ReportCase:
    language: Language
    descriptor_file: object  # as run_desctree takes it
    on_console: str  # the reason in "Cannot open", as the console shows it
    redirected: str  # and as a file or pipe gets it, before the code page


# Wine's texts for ERROR_FILE_NOT_FOUND and ERROR_ACCESS_DENIED (a directory in place of the
# descriptor file); its French "Fichier introuvable." has no accent.
REPORTS = [
    ReportCase(RUSSIAN, None, "Файл не найден.", "Файл не найден."),
    ReportCase(RUSSIAN, as_directory, "Доступ запрещён.", "Доступ запрещён."),
    ReportCase(FRENCH, as_directory, "Accès refusé.", "Accès refusé."),
    ReportCase(RUSSIAN_ON_US_CODE_PAGES, None, "Файл не найден.",
               windows_reason("missing").decode()),
]


def standard_output_to_file(path: str):
    """A preexec: standard output goes to the file `path`, made anew."""
    def preexec():
        os.dup2(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644), 1)
    return preexec


def redirected_output(language: Language, descriptor_file, to: str, **run) -> tuple:
    """Standard output and status of a run in `language`, redirected to a pipe or a file."""
    wrapper = in_language(language)
    if to == "pipe":
        result = run_desctree(descriptor_file, wrapper=wrapper, **run)
        return result.stdout, result.status, result
    with tempfile.TemporaryDirectory(prefix="desctree-e2e-output-") as folder:
        path = os.path.join(folder, "output")
        result = run_desctree(descriptor_file, wrapper=wrapper,
                              preexec=standard_output_to_file(path), **run)
        with open(path, "rb") as file:
            return file.read(), result.status, result


WINDOWS_LANGUAGE = "the system's language is Windows'"

# What a program that sets its locale from the environment gets from the C library for ENOENT.
TRANSLATED_ENOENT = ("import errno, locale, os; locale.setlocale(locale.LC_ALL, ''); "
                     "print(os.strerror(errno.ENOENT))")


class LinuxReasons(DesctreeTestCase):
    @linux_program_only("the C library's texts are the Linux program's reasons")
    def test_the_reason_is_the_c_librarys_english_text_in_every_language(self):
        for language in (RUSSIAN, FRENCH):
            with self.subTest(language.name):
                if not glibc_has(language.terminal_locale):
                    self.skipTest(f"glibc has no {language.terminal_locale} (scripts/setup.sh "
                                  f"makes it)")
                translated = subprocess.run(
                    [*in_language(language), sys.executable, "-c", TRANSLATED_ENOENT],
                    capture_output=True, check=True).stdout.strip()
                if translated == posix_reason("missing"):
                    self.skipTest(f"the C library has no messages in {language.name} "
                                  f"(libc-l10n)")
                result = run_desctree(None, wrapper=in_language(language))
                self.assertRun(result, cannot_open(posix_reason("missing")), 1, ABSENT)


class Reasons(DesctreeTestCase):
    @windows_program_only(WINDOWS_LANGUAGE)
    def test_a_console_shows_the_reason_as_the_language_writes_it(self):
        for case in REPORTS:
            with self.subTest(case.language.name, report=case.on_console):
                shown = shown_on_console(self, case.language, case.descriptor_file)
                self.assertEqual(shown, cannot_open(case.on_console.encode()))

    @windows_program_only(WINDOWS_LANGUAGE)
    def test_redirected_the_reason_is_in_the_oem_code_page(self):
        for case in REPORTS:
            for to in ("pipe", "file"):
                with self.subTest(case.language.name, report=case.redirected, to=to):
                    stdout, status, result = redirected_output(case.language,
                                                               case.descriptor_file, to)
                    expected = cannot_open(case.redirected.encode(case.language.oem_code_page))
                    self.assertEqual(stdout, expected, result.describe())
                    self.assertRun(result, expected if to == "pipe" else b"", 1, ABSENT)


@contextlib.contextmanager
def program_named(name: str):
    """A copy of the program under test in a file of that name, in a folder of its own, for
    the runs to start in its place (program_copy)."""
    folder = tempfile.mkdtemp(prefix="desctree-e2e-renamed-")
    try:
        renamed = os.path.join(folder, name)
        shutil.copyfile(settings.program(), renamed)
        os.chmod(renamed, 0o755)
        yield renamed
    finally:
        shutil.rmtree(folder)


class ModuleName(OneLongLine):
    """The out-of-memory report of a program renamed дерево.exe (Russian for "tree")."""

    @classmethod
    def setUpClass(cls):
        if not windows_program():
            raise unittest.SkipTest("for the Windows program: " + WINDOWS_LANGUAGE)
        super().setUpClass()

    def assertOutOfMemory(self, language: Language, module: object, program_copy: str):
        """A run of `program_copy` in `language` reports running out of memory in `module`
        (see expected.out_of_memory), status 1, and makes no table."""
        limit = limit_address_space(ADDRESS_SPACE_LIMITS[executable_format()])
        _, _, result = redirected_output(
            language, link_to(self.one_long_line), "pipe", stdin=KEEP_OPEN,
            timeout=timeouts.LONG_LINE_RUN_IN_LANGUAGE, preexec=limit,
            program_copy=program_copy)
        self.assertRun(result, out_of_memory(module), 1, ABSENT)

    def test_in_the_oem_code_page(self):
        with program_named("дерево.exe") as renamed:
            self.assertOutOfMemory(RUSSIAN, "дерево.exe".encode("cp866"), renamed)

    def test_as_the_short_name_where_the_code_page_cannot_hold_it(self):
        # Wine's short name for it: its first four letters, each outside ASCII as "_", and a
        # hash of the name.
        with program_named("дерево.exe") as renamed:
            self.assertOutOfMemory(RUSSIAN_ON_US_CODE_PAGES,
                                   re.compile(rb"____~[0-9A-Z]{3}\.EXE"), renamed)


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
    """Output redirected from a console whose output code page `chcp` changed: the report
    comes in that code page, not in the OEM one; where that code page cannot hold the reason
    in the user's language, the system's English text. The program runs as
    `cmd /c "chcp N >nul & desctree.exe > out.txt"` on a pseudo-terminal, which gives cmd and
    the program their console."""

    @windows_program_only(WINDOWS_LANGUAGE)
    def test_redirected_output_follows_the_consoles_code_page(self):
        for case in CASES:
            with self.subTest(case.language.name, code_page=case.code_page):
                self.assertEqual(output_after_chcp(self, case), case.output)
