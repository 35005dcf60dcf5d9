#!/usr/bin/env python3
"""Reports in the system's own language, under Wine, in Russian and French: on a console (a
pseudo-terminal) the reason reads as the language writes it; redirected to a pipe or a file
it is that text in the OEM code page (866, 850), as Windows' console tools write redirected
text; where that code page cannot hold the user's language, the system's English text. The
out-of-memory report names a program file renamed with letters outside ASCII the same way.

Wine takes the code pages from the locale that LC_ALL or LC_CTYPE names and the language of
its messages from LC_MESSAGES, in each process, so the build's one prefix serves every
language. It writes a console's text to the terminal in that locale's character set, which
glibc must have (scripts/setup.sh makes ru_RU.UTF-8 and fr_FR.UTF-8); without it the console
cases are skipped.

usage: system_language_test.py --program PATH --drive-c DIR --launcher CMD [unittest arguments]
"""

import argparse
import contextlib
import dataclasses
import locale
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from desctree_testing import driver  # noqa: E402
from desctree_testing import settings  # noqa: E402
from console_test import WAIT_LIMIT, open_terminal, read_until  # noqa: E402
from desctree_testing.assertions import DesctreeTestCase  # noqa: E402
from desctree_testing.expected import ABSENT, cannot_open, out_of_memory, windows_reason  # noqa: E402
from desctree_testing.pe import executable_format  # noqa: E402
from desctree_testing.run import KEEP_OPEN, command, run_desctree  # noqa: E402
from desctree_testing.workspace import as_directory, link_to, read_table, workspace  # noqa: E402
from out_of_memory_test import (ADDRESS_SPACE_LIMITS, OneLongLine,  # noqa: E402
                                limit_address_space)


@dataclasses.dataclass
class Language:
    name: str
    environment: tuple  # for env: what the program's locale is
    terminal_locale: str  # the glibc locale in which Wine writes to the terminal
    oem_code_page: str  # Python's codec for it


RUSSIAN = Language("Russian", ("LC_ALL=ru_RU.UTF-8",), "ru_RU.UTF-8", "cp866")
FRENCH = Language("French", ("LC_ALL=fr_FR.UTF-8",), "fr_FR.UTF-8", "cp850")
# Messages in Russian, code pages of the United States (OEM 437), as where the language of a
# Windows is not that of its code pages.
RUSSIAN_ON_US_CODE_PAGES = Language("Russian on US code pages",
                                    ("LC_CTYPE=C.UTF-8", "LC_MESSAGES=ru_RU.UTF-8"), "C.UTF-8",
                                    "cp437")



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

CONSOLE_RUN_LIMIT = 30  # seconds; Wine starts its console, and the closing wait ends at once
_launcher = []  # the launcher's words
_drive_c = []  # the launcher's drive C:


def in_language(language: Language) -> list:
    """Command words that run what follows in `language`."""
    return ["env", "-u", "LC_ALL", "-u", "LANG", *language.environment]


def glibc_has(locale_name: str) -> bool:
    saved = locale.setlocale(locale.LC_CTYPE)
    try:
        locale.setlocale(locale.LC_CTYPE, locale_name)
        return True
    except locale.Error:
        return False
    finally:
        locale.setlocale(locale.LC_CTYPE, saved)


def shown_on_console(test, language: Language, descriptor_file, program_command: list) -> bytes:
    """What the terminal shows of a run on a pseudo-terminal, less Wine's cursor escapes, once
    the run has ended: with standard input empty, the closing wait ends at once."""
    if not glibc_has(language.terminal_locale):
        test.skipTest(f"glibc has no {language.terminal_locale}, in which Wine would write to "
                      f"the terminal (scripts/setup.sh makes it)")
    master, slave = open_terminal()
    with workspace(descriptor_file) as paths:
        try:
            process = subprocess.Popen([*in_language(language), *program_command], cwd=paths.cwd,
                                       stdin=subprocess.DEVNULL, stdout=slave,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(slave)
        try:
            shown = read_until(master, b"\0", CONSOLE_RUN_LIMIT)  # everything, to the end
            test.assertEqual(process.wait(timeout=WAIT_LIMIT), 1, shown)
            test.assertEqual(read_table(paths), ABSENT)
            return shown
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(master)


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


class Reasons(DesctreeTestCase):
    def test_a_console_shows_the_reason_as_the_language_writes_it(self):
        for case in REPORTS:
            with self.subTest(case.language.name, report=case.on_console):
                shown = shown_on_console(self, case.language, case.descriptor_file, command())
                self.assertEqual(shown, cannot_open(case.on_console.encode()))

    def test_redirected_the_reason_is_in_the_oem_code_page(self):
        for case in REPORTS:
            for to in ("pipe", "file"):
                with self.subTest(case.language.name, report=case.redirected, to=to):
                    stdout, status, result = redirected_output(case.language,
                                                               case.descriptor_file, to)
                    expected = cannot_open(case.redirected.encode(case.language.oem_code_page))
                    self.assertEqual(stdout, expected, result.describe())
                    self.assertRun(result, expected if to == "pipe" else b"", 1, ABSENT)


OUT_OF_MEMORY_LIMIT = 120  # seconds; the runs read 1 to 2 GiB before memory runs out
@contextlib.contextmanager
def program_named(name: str):
    """The program under test, copied to a file of that name in a folder of its own, as the
    program that the runs start."""
    original = settings.program()
    folder = tempfile.mkdtemp(prefix="desctree-e2e-renamed-")
    try:
        renamed = os.path.join(folder, name)
        shutil.copyfile(original, renamed)
        os.chmod(renamed, 0o755)
        settings.configure(renamed, _drive_c[0], _launcher)
        yield renamed
    finally:
        settings.configure(original, _drive_c[0], _launcher)
        shutil.rmtree(folder)


class ModuleName(OneLongLine):
    """The out-of-memory report of a program renamed дерево.exe (Russian for "tree")."""

    def assertOutOfMemory(self, language: Language, module: object):
        """A run in `language` reports running out of memory in `module` (see
        expected.out_of_memory), status 1, and makes no table."""
        limit = limit_address_space(ADDRESS_SPACE_LIMITS[executable_format()])
        _, _, result = redirected_output(
            language, link_to(self.one_long_line), "pipe", stdin=KEEP_OPEN,
            timeout=OUT_OF_MEMORY_LIMIT, preexec=limit)
        self.assertRun(result, out_of_memory(module), 1, ABSENT)

    def test_in_the_oem_code_page(self):
        with program_named("дерево.exe"):
            self.assertOutOfMemory(RUSSIAN, "дерево.exe".encode("cp866"))

    def test_as_the_short_name_where_the_code_page_cannot_hold_it(self):
        # Wine's short name for it: its first four letters, each outside ASCII as "_", and a
        # hash of the name.
        with program_named("дерево.exe"):
            self.assertOutOfMemory(RUSSIAN_ON_US_CODE_PAGES,
                                   re.compile(rb"____~[0-9A-Z]{3}\.EXE"))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("--program", required=True, help="the built desctree.exe")
    parser.add_argument("--drive-c", required=True, help="the launcher's drive C:")
    parser.add_argument("--launcher", required=True, help="command put before the program")
    options, unittest_args = parser.parse_known_args()
    _launcher[:] = shlex.split(options.launcher)
    _drive_c[:] = [options.drive_c]
    settings.configure(options.program, options.drive_c, _launcher)
    unittest.main(argv=[sys.argv[0], *unittest_args], testRunner=driver.SkipListingRunner)


if __name__ == "__main__":
    main()
