"""Runs in another language of the system, under Wine: the languages that the tests use, the
command words that set one for a run, and what Wine's console shows of a run in one.

Wine takes the code pages from the locale that LC_ALL or LC_CTYPE names and the language of
its messages from LC_MESSAGES, in each process, so the build's one prefix serves every
language. It writes a console's text to the terminal in that locale's character set, which
glibc must have (scripts/setup.sh makes ru_RU.UTF-8 and fr_FR.UTF-8); without it the console
cases are skipped."""

import dataclasses
import locale
import subprocess
from typing import Optional, Sequence

from desctree_testing import timeouts
from desctree_testing.expected import ABSENT
from desctree_testing.terminal import on_terminal, read_until
from desctree_testing.workspace import DescriptorFile, read_table, workspace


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


def shown_on_console(test, language: Language, descriptor_file: DescriptorFile,
                     command_words: Optional[Sequence[str]] = None) -> bytes:
    """What the terminal shows of a run in `language` on a pseudo-terminal, less Wine's
    cursor escapes, once the run has ended: with standard input empty, the closing wait ends
    at once. The run must end with status 1 and no table. command_words: a command line in
    place of the program's (run.start)."""
    if not glibc_has(language.terminal_locale):
        test.skipTest(f"glibc has no {language.terminal_locale}, in which Wine would write to "
                      f"the terminal (scripts/setup.sh makes it)")
    with workspace(descriptor_file) as paths, \
            on_terminal(paths, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        wrapper=in_language(language),
                        command_words=command_words) as (process, master):
        shown = read_until(master, b"\0", timeouts.CONSOLE_RUN)  # everything, to the end
        test.assertEqual(process.wait(timeout=timeouts.WAIT), 1, shown)
        test.assertEqual(read_table(paths), ABSENT)
        return shown
