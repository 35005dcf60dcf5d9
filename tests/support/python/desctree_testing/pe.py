"""Facts read from Windows programs (PE files) with Debian's pefile: the format and image base
of the program under test, and the headers, imports, resources and regions that the
checks of a built executable read. objdump reads what pefile cannot: the COFF symbol table
and import libraries."""

import dataclasses
import functools
import struct
from typing import Callable, Dict, List, Optional, Tuple

from desctree_testing import settings

ELF_MAGIC = b"\x7fELF"
FORMATS = {0x10B: "PE32", 0x20B: "PE32+"}  # by the optional header's magic
MACHINES = {0x14C: "x86", 0x8664: "AMD64"}  # by the file header's machine
RT_VERSION = 16  # the version resource's type
RT_MANIFEST = 24  # the application manifest's
TRANSLATION = b"Translation"


class Unreadable(ValueError):
    """The bytes are no PE file that pefile reads."""


def parse(source, *directories: str):
    """pefile's reading of a PE file, given as a path or as its bytes: its headers and
    sections, and the data directories named ("IMPORT", "RESOURCE")."""
    # Imported where a PE file is read: the runs of a Linux program need no pefile, and so
    # run by hand on any Python 3.
    import pefile
    if not isinstance(source, (bytes, bytearray)):
        with open(source, "rb") as file:
            source = file.read()
    try:
        image = pefile.PE(data=bytes(source), fast_load=True)
        if directories:
            image.parse_data_directories(directories=[
                pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name] for name in directories])
    except pefile.PEFormatError as error:
        raise Unreadable(error.value) from error
    return image


@functools.lru_cache(maxsize=None)
def _format_and_image_base(path: str) -> Tuple[str, Optional[int]]:
    with open(path, "rb") as file:
        if file.read(len(ELF_MAGIC)) == ELF_MAGIC:
            return "ELF", None
    optional = parse(path).OPTIONAL_HEADER
    return FORMATS.get(optional.Magic, f"magic {optional.Magic:#x}"), optional.ImageBase


def format_of(path: str) -> str:
    """"ELF" for a Linux program, "PE32" for 32-bit Windows, "PE32+" for 64-bit Windows."""
    return _format_and_image_base(path)[0]


def executable_format() -> str:
    """The format of the program under test (format_of)."""
    return format_of(settings.current.program)


def preferred_image_base() -> int:
    """ImageBase from the optional header of the Windows program under test."""
    return _format_and_image_base(settings.current.program)[1]


# --- The checks of a built executable ------------------------------------------------------

def _version(major: int, minor: int) -> str:
    return f"{major}.{minor}"


def _text(name: bytes) -> str:
    return name.rstrip(b"\0").decode("ascii", errors="replace")


@dataclasses.dataclass(frozen=True)
class Headers:
    machine: str  # "x86", "AMD64", or the file header's number
    format: str  # "PE32", "PE32+", or the optional header's magic
    subsystem: int
    os_version: str  # MAJOR.MINOR, as the optional header gives the oldest Windows
    subsystem_version: str
    image_flags: int  # DllCharacteristics
    sections: List[str]
    imports: Dict[str, List[str]]  # the names (or "ordinal N") imported, by DLL


def headers(path) -> Headers:
    image = parse(path, "IMPORT")
    optional = image.OPTIONAL_HEADER
    imports = {_text(entry.dll): [_text(function.name) if function.name is not None
                                  else f"ordinal {function.ordinal}"
                                  for function in entry.imports]
               for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", [])}
    return Headers(
        machine=MACHINES.get(image.FILE_HEADER.Machine, f"{image.FILE_HEADER.Machine:#x}"),
        format=FORMATS.get(optional.Magic, f"magic {optional.Magic:#x}"),
        subsystem=optional.Subsystem,
        os_version=_version(optional.MajorOperatingSystemVersion,
                            optional.MinorOperatingSystemVersion),
        subsystem_version=_version(optional.MajorSubsystemVersion, optional.MinorSubsystemVersion),
        image_flags=optional.DllCharacteristics,
        sections=[_text(section.Name) for section in image.sections],
        imports=imports)


def field_offset(data: bytes, header: str, name: str) -> int:
    """Where a field of the file or optional header ("FILE_HEADER", "OPTIONAL_HEADER") lies."""
    return getattr(parse(data), header).get_field_absolute_offset(name)


def data_directory_offset(data: bytes, name: str) -> int:
    """Where the optional header's entry for the data directory `name` ("IMPORT") lies: its
    address, then its size, 4 bytes each."""
    import pefile
    index = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]
    return parse(data).OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset()


@dataclasses.dataclass(frozen=True)
class Resource:
    name: object  # its number, or its name as a string
    language: int
    offset: int  # of its data in the file
    size: int


def resources(image, kind: int) -> List[Resource]:
    """The resources of one type in every name and language (of an image parsed with
    "RESOURCE")."""
    tables = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    found = []
    for entry in (tables.entries if tables else []):
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                found.append(Resource(name.id if name.id is not None else str(name.name),
                                      language.id, image.get_offset_from_rva(data.OffsetToData),
                                      data.Size))
    return found


def with_resource_data(data: bytes, resource: Resource, new_data: bytes) -> bytes:
    """The PE file's bytes with `new_data`, padded with blanks to the resource's size, in place
    of that resource's data."""
    if len(new_data) > resource.size:
        raise ValueError(f"{len(new_data)} bytes do not fit a resource of {resource.size}")
    return (data[:resource.offset] + new_data.ljust(resource.size) +
            data[resource.offset + resource.size:])


@dataclasses.dataclass(frozen=True)
class VersionInfo:
    signature: int  # the fixed file info's
    file_version: str  # MAJOR.MINOR.PATCH.BUILD, from the fixed file info
    product_version: str
    string_tables: Dict[str, Dict[str, str]]  # by language and code page, as "040904B0"
    translations: List[str]  # the same form


def version_resource_count(image) -> int:
    """The version resources in every name and language (of an image parsed with "RESOURCE")."""
    return len(resources(image, RT_VERSION))


def _four_part(most: int, least: int) -> str:
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def _translations(image, var) -> List[str]:
    """A Translation's (language, code page) pairs: pefile keeps only the last."""
    key_end = var.sizeof() + 2 * (len(TRANSLATION) + 1)
    start = var.get_file_offset() + (key_end + 3) // 4 * 4
    value = image.__data__[start:start + var.ValueLength]
    return [f"{language:04X}{page:04X}" for language, page in struct.iter_unpack("<HH", value)]


def version_info(image) -> VersionInfo:
    """The first version resource's fixed versions, string tables and translations (of an
    image parsed with "RESOURCE")."""
    if not getattr(image, "VS_FIXEDFILEINFO", None):
        raise Unreadable("the version resource holds no VS_VERSION_INFO block")
    fixed = image.VS_FIXEDFILEINFO[0]
    tables, translations = {}, []
    for block in image.FileInfo[0]:
        for table in getattr(block, "StringTable", []):
            tables[table.LangID.decode("ascii").upper()] = {
                key.decode("utf-8"): value.decode("utf-8") for key, value in table.entries.items()}
        translations += [pair for var in getattr(block, "Var", [])
                         if var.entry and TRANSLATION in var.entry
                         for pair in _translations(image, var)]
    return VersionInfo(fixed.Signature, _four_part(fixed.FileVersionMS, fixed.FileVersionLS),
                       _four_part(fixed.ProductVersionMS, fixed.ProductVersionLS), tables,
                       translations)


def region(data: bytes, offset: int) -> Optional[str]:
    """The header field or section of a PE file that holds `offset`, or None (no PE file, or
    past its headers and sections)."""
    if data[:2] != b"MZ":
        return None
    try:
        image = parse(data)
    except Unreadable:
        return None
    for header, name in ((image.FILE_HEADER, "TimeDateStamp"), (image.OPTIONAL_HEADER, "CheckSum")):
        start = header.get_field_absolute_offset(name)
        if start <= offset < start + 4:
            return f"PE header {name}"
    for section in image.sections:
        if section.PointerToRawData <= offset < section.PointerToRawData + section.SizeOfRawData:
            return "section " + _text(section.Name)
    table = image.OPTIONAL_HEADER.get_file_offset() + image.FILE_HEADER.SizeOfOptionalHeader
    return "headers" if offset < table + 40 * image.FILE_HEADER.NumberOfSections else None


def report_problems(program: str, find: Callable[[], List[str]]) -> int:
    """Prints each problem that `find()` names in `program`, or that it cannot read it;
    returns a check's exit status: 1 when there was any."""
    try:
        found = find()
    except Unreadable as error:
        found = [f"unreadable: {error}"]
    for problem in found:
        print(f"{program}: {problem}")
    return 1 if found else 0
