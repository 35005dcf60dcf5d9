#!/usr/bin/env python3
"""Checks the application manifest that Windows reads before it starts desctree.exe: one
resource of type RT_MANIFEST, named 1, of well-formed XML, whose every element stands where
its schema puts it and in the namespace the schema gives; trustInfo and its elements in
asm.v2 or asm.v3 (Windows XP refuses to start a program whose trustInfo is in no namespace of
its own), the execution level asInvoker without uiAccess, supportedOS for Windows Vista, 7,
8, 8.1 and 10/11, and nothing else (no DPI settings, dependencies or code page).

usage: check_manifest.py [--cpack CPACK --cpack-config CPackConfig.cmake] PROGRAM|ZIP...
A .zip's desctree.exe is checked; with --cpack, also that of the .zip that CPack makes from
the build tree, in a folder of its own.
"""

import argparse
import collections
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

from desctree_testing import cpack, pe

MANIFEST_NAME = 1  # CREATEPROCESS_MANIFEST_RESOURCE_ID: the manifest a program starts with
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
TRUST_INFO = ("urn:schemas-microsoft-com:asm.v2", "urn:schemas-microsoft-com:asm.v3")
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"

Rule = collections.namedtuple("Rule", "parent namespaces attributes")

# Every element the manifest holds, once each but supportedOS: the element it stands in, the
# namespaces its schema gives, and its attributes.
ELEMENTS = {
    "assembly": Rule(None, (ASM_V1,), {"manifestVersion": "1.0"}),
    "trustInfo": Rule("assembly", TRUST_INFO, {}),
    "security": Rule("trustInfo", TRUST_INFO, {}),
    "requestedPrivileges": Rule("security", TRUST_INFO, {}),
    "requestedExecutionLevel": Rule("requestedPrivileges", TRUST_INFO,
                                    {"level": "asInvoker", "uiAccess": "false"}),
    "compatibility": Rule("assembly", (COMPATIBILITY,), {}),
    "application": Rule("compatibility", (COMPATIBILITY,), {}),
    "supportedOS": Rule("application", (COMPATIBILITY,), None),  # its Id: SUPPORTED_OS
}
# The Ids of the Windows versions the program declares, in this order.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10/11",
}


def qualified(tag):
    """ElementTree's "{namespace}name" as (namespace, name); no namespace is ""."""
    namespace, _, name = tag[1:].rpartition("}") if tag.startswith("{") else ("", "", tag)
    return namespace, name


def element_problems(root):
    found, counts, systems = [], collections.Counter(), []

    def visit(element, parent):
        namespace, name = qualified(element.tag)
        rule = ELEMENTS.get(name)
        if rule is None or rule.parent != parent:
            found.append(f"{name} (namespace {namespace!r}) in {parent or 'the document'}: "
                         "no element of the program's manifest")
            return
        counts[name] += 1
        if namespace not in rule.namespaces:
            found.append(f"{name} in namespace {namespace!r}, expected "
                         f"{' or '.join(map(repr, rule.namespaces))}")
        attributes = dict(element.attrib)
        if name == "supportedOS":
            systems.append(SUPPORTED_OS.get(attributes.get("Id"), attributes))
        elif attributes != rule.attributes:
            found.append(f"{name} attributes {attributes}, expected {rule.attributes}")
        for child in element:
            visit(child, name)

    visit(root, None)
    found += [f"{counts[name]} {name} elements, expected 1"
              for name in ELEMENTS if name != "supportedOS" and counts[name] != 1]
    if systems != list(SUPPORTED_OS.values()):
        found.append(f"supportedOS {systems}, expected {list(SUPPORTED_OS.values())}")
    return found


def problems(program):
    """What is wrong with the manifest of `program` (a PE file's bytes)."""
    image = pe.parse(program, "RESOURCE")
    manifests = pe.resources(image, pe.RT_MANIFEST)
    if len(manifests) != 1:
        return [f"{len(manifests)} manifest resources, expected 1"]
    manifest, = manifests
    if manifest.name != MANIFEST_NAME:
        return [f"manifest resource named {manifest.name!r}, expected {MANIFEST_NAME}"]
    try:
        root = ElementTree.fromstring(program[manifest.offset:manifest.offset + manifest.size])
    except ElementTree.ParseError as error:
        return [f"manifest not well-formed XML: {error}"]
    return element_problems(root)


def program_bytes(path):
    """The file's bytes, or those of the desctree.exe in it where it is a .zip."""
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            return archive.read("desctree.exe")
    with open(path, "rb") as file:
        return file.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpack", help="CPack, which makes the build tree's .zip")
    parser.add_argument("--cpack-config", help="the build tree's CPackConfig.cmake")
    parser.add_argument("files", nargs="+", metavar="PROGRAM|ZIP")
    args = parser.parse_args()
    status = 0
    with tempfile.TemporaryDirectory(prefix="desctree-manifest-") as folder:
        files = list(args.files)
        if args.cpack:
            files += cpack.made_zips(args.cpack, args.cpack_config, folder)
        for path in files:
            data = program_bytes(path)
            status |= pe.report_problems(path, lambda: problems(data))
    return status


if __name__ == "__main__":
    sys.exit(main())
