"""Facts about the program file under test: its format and, for Windows, its image base."""

import struct

from desctree_testing import settings


def _program_header() -> bytes:
    with open(settings.current.program, "rb") as file:
        return file.read(4096)


def _optional_header(image: bytes) -> int:
    """Where a PE file's optional header starts."""
    return struct.unpack_from("<I", image, 0x3C)[0] + 24


def executable_format() -> str:
    """"ELF" for a Linux program, "PE32" for 32-bit Windows, "PE32+" for 64-bit Windows."""
    image = _program_header()
    if image.startswith(b"\x7fELF"):
        return "ELF"
    return "PE32+" if struct.unpack_from("<H", image, _optional_header(image))[0] == 0x20B else "PE32"


def windows_program() -> bool:
    return executable_format() != "ELF"


def preferred_image_base() -> int:
    """ImageBase from the optional header of the Windows program under test."""
    image = _program_header()
    if executable_format() == "PE32+":
        return struct.unpack_from("<Q", image, _optional_header(image) + 24)[0]
    return struct.unpack_from("<I", image, _optional_header(image) + 28)[0]
