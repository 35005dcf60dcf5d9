#!/usr/bin/env python3
"""check_manifest.py passes the built executable and its copy in the .zip, and fails, naming
what is wrong, on copies of the executable without a manifest, with it under another name,
with trustInfo in no namespace of its own, requireAdministrator, uiAccess, an element the
program does not need, a Windows version missing, or XML that is not well-formed.

usage: check_manifest_test.py --cpack CPACK --cpack-config CPackConfig.cmake PROGRAM
                              [unittest arguments]
"""

import argparse
import os
import struct

from desctree_testing import driver, edited_copies, pe
from desctree_testing.edited_copies import EditedCopies, one_line, run_check

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = argparse.Namespace()

TRUST_INFO = b'<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">'
V1_OR_V3 = ("namespace 'urn:schemas-microsoft-com:asm.v1', expected "
            "'urn:schemas-microsoft-com:asm.v2' or 'urn:schemas-microsoft-com:asm.v3'")
AS_INVOKER = "{'level': 'asInvoker', 'uiAccess': 'false'}"
WINDOWS_VERSIONS = "['Vista', '7', '8', '8.1', '10/11']"
WINDOWS_8_1 = b'<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>'

# Planted faults: the manifest's text replaced, and what the check must say of the copy.
FAULTS = [
    ("trustInfo without its namespace", TRUST_INFO, b"<trustInfo>",
     [f"{name} in {V1_OR_V3}"
      for name in ("trustInfo", "security", "requestedPrivileges", "requestedExecutionLevel")]),
    ("requireAdministrator", b'"asInvoker"', b'"requireAdministrator"',
     ["requestedExecutionLevel attributes {'level': 'requireAdministrator', 'uiAccess': "
      f"'false'}}, expected {AS_INVOKER}"]),
    ("uiAccess", b'uiAccess="false"', b'uiAccess="true"',
     ["requestedExecutionLevel attributes {'level': 'asInvoker', 'uiAccess': 'true'}, "
      f"expected {AS_INVOKER}"]),
    ("a dependency", b"</assembly>", b"<dependency/></assembly>",
     ["dependency (namespace 'urn:schemas-microsoft-com:asm.v1') in assembly: no element of "
      "the program's manifest"]),
    ("no Windows 8.1", WINDOWS_8_1, b"",
     [f"supportedOS ['Vista', '7', '8', '10/11'], expected {WINDOWS_VERSIONS}"]),
    ("two trustInfo", b"<compatibility ",
     b"<trustInfo xmlns='urn:schemas-microsoft-com:asm.v3'/><compatibility ",
     ["2 trustInfo elements, expected 1"]),
]


def check(*arguments):
    return run_check(os.path.join(HERE, "check_manifest.py"), *arguments)


class CheckManifest(EditedCopies):
    def test_passes_the_built_program_and_the_zips_copy(self):
        self.assertEqual(check("--cpack", OPTIONS.cpack, "--cpack-config", OPTIONS.cpack_config,
                               self.program), (0, []))

    def test_names_each_planted_fault(self):
        for name, old, new, problems in FAULTS:
            with self.subTest(name):
                path = self.with_manifest(name, old, new)
                self.assertEqual(check(path), (1, [f"{path}: {problem}" for problem in problems]))

    def test_names_xml_that_is_not_well_formed(self):
        path = self.with_manifest("mismatched tag", b"</assembly>", b"</assembl>")
        # expat names the column where the end tag's name begins
        column = one_line(self.manifest_text()).index(b"</assembly>") + len(b"</")
        self.assertEqual(check(path), (1, [f"{path}: manifest not well-formed XML: mismatched "
                                           f"tag: line 1, column {column}"]))

    def manifest_type(self):
        """The resource directory's entry of the type RT_MANIFEST."""
        kind, = [kind for kind in pe.parse(self.original, "RESOURCE").DIRECTORY_ENTRY_RESOURCE
                 .entries if kind.id == pe.RT_MANIFEST]
        return kind

    def test_names_a_missing_manifest(self):
        kind = self.manifest_type()
        path = self.edited("no manifest", kind.struct.get_field_absolute_offset("Name"),
                           struct.pack("<I", pe.RT_MANIFEST + 1))
        self.assertEqual(check(path), (1, [f"{path}: 0 manifest resources, expected 1"]))

    def test_names_a_manifest_of_another_name(self):
        name, = self.manifest_type().directory.entries
        path = self.edited("named 2", name.struct.get_field_absolute_offset("Name"),
                           struct.pack("<I", 2))
        self.assertEqual(check(path), (1, [f"{path}: manifest resource named 2, expected 1"]))


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--cpack-config", required=True)
    edited_copies.checked_program(parser)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=edited_copies.take_checked_program(CheckManifest), options=OPTIONS,
                require_program=False)
