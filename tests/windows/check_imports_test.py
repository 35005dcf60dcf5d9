#!/usr/bin/env python3
"""check_imports.py fails, naming the function, on copies of the built executable that import
a function that the headers do not declare for the oldest Windows, or one that the C
run-time's import library does not list (windows.imports shows it passing the executable).

usage: check_imports_test.py --objdump PATH --compiler PATH --win32-winnt 0xNNNN
                             --msvcrt-exports PATH PROGRAM [unittest arguments]
"""

import argparse
import os

from desctree_testing import driver, edited_copies, pe
from desctree_testing.edited_copies import EditedCopies, run_check

HERE = os.path.dirname(os.path.abspath(__file__))
C_RUN_TIME = "msvcrt.dll"
OPTIONS = argparse.Namespace()


def check(program):
    return run_check(os.path.join(HERE, "check_imports.py"), "--objdump", OPTIONS.objdump,
                     "--compiler", OPTIONS.compiler, "--win32-winnt", OPTIONS.win32_winnt,
                     "--msvcrt-exports", OPTIONS.msvcrt_exports, program)


class CheckImports(EditedCopies):
    def renamed_import(self, dll_wanted):
        """A copy whose first import from the first DLL that `dll_wanted` takes ends in X."""
        entry = next(entry for entry in pe.parse(self.original, "IMPORT").DIRECTORY_ENTRY_IMPORT
                     if dll_wanted(entry.dll.decode().lower()))
        function = entry.imports[0]
        name = function.name.decode()
        other = name[:-1] + ("Y" if name.endswith("X") else "X")
        at = function.name_offset
        self.assertEqual(self.original[at:at + len(name)], name.encode())
        return self.edited(f"imports {other}", at, other.encode()), entry.dll.decode(), other

    def test_names_a_function_the_headers_do_not_declare(self):
        path, dll, name = self.renamed_import(lambda dll: dll != C_RUN_TIME)
        self.assertEqual(check(path), (1, [
            f"{path}: imports {name} from {dll}, which <windows.h> does not declare with "
            f"_WIN32_WINNT={OPTIONS.win32_winnt}"]))

    def test_names_a_function_the_run_times_import_library_lacks(self):
        path, dll, name = self.renamed_import(lambda dll: dll == C_RUN_TIME)
        self.assertEqual(check(path), (1, [
            f"{path}: imports {name} from {dll}, which {OPTIONS.msvcrt_exports} does not list"]))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    for option in ("--objdump", "--compiler", "--win32-winnt", "--msvcrt-exports"):
        parser.add_argument(option, required=True)
    edited_copies.checked_program(parser)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=edited_copies.take_checked_program(CheckImports), options=OPTIONS,
                require_program=False)
