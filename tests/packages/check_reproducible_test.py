#!/usr/bin/env python3
"""check_reproducible.py names where two builds first differ: down through the .deb's ar
members, their gzip streams and tar members, through a .zip's members, and in a PE file the
header field or section of the first differing byte."""

import gzip
import io
import os
import struct
import sys
import tarfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from check_reproducible import first_difference  # noqa: E402

TIME = 1797422400


def ar_archive(members, mode="100644"):
    data = b"!<arch>\n"
    for name, body in members:
        data += f"{name:<16}{TIME:<12}{0:<6}{0:<6}{mode:<8}{len(body):<10}`\n".encode()
        data += body + b"\n" * (len(body) % 2)
    return data


def gzipped(data, mtime=TIME):
    return gzip.compress(data, mtime=mtime)


def tar_archive(program=b"\x7fELF program", folder_mode=0o755):
    stream = io.BytesIO()
    with tarfile.open(fileobj=stream, mode="w", format=tarfile.GNU_FORMAT) as archive:
        folder = tarfile.TarInfo("./usr/bin/")
        folder.type, folder.mode, folder.mtime = tarfile.DIRTYPE, folder_mode, TIME
        archive.addfile(folder)
        member = tarfile.TarInfo("./usr/bin/desctree")
        member.size, member.mode, member.mtime = len(program), 0o755, TIME
        archive.addfile(member, io.BytesIO(program))
    return stream.getvalue()


def deb(data_tar=None, data_mtime=TIME, member_mode="100644"):
    return ar_archive([("debian-binary", b"2.0\n"), ("control.tar.gz", gzipped(b"control")),
                       ("data.tar.gz", gzipped(data_tar or tar_archive(), data_mtime))],
                      member_mode)


def zip_archive(date_time=(2026, 12, 16, 12, 0, 0), readme=b"# desctree\n"):
    stream = io.BytesIO()
    with zipfile.ZipFile(stream, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, body in (("LICENSE", b"MIT"), ("README.md", readme)):
            archive.writestr(zipfile.ZipInfo(name, date_time), body)
    return stream.getvalue()


def pe_file(time_date_stamp=TIME, code=b"\x90" * 16):
    """An image with one section, .text, at file offset 0x200."""
    optional_size = 96
    header = bytearray(0x200)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    header[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", header, 0x44, 0x14C, 1, time_date_stamp, 0, 0, optional_size, 0)
    struct.pack_into("<H", header, 0x58, 0x10B)
    struct.pack_into("<8sIIII", header, 0x58 + optional_size, b".text", len(code), 0x1000,
                     len(code), 0x200)
    return bytes(header) + code


class FirstDifference(unittest.TestCase):
    def test_names_the_first_difference(self):
        cases = [
            ("same bytes", deb(), deb(), None),
            ("ar member mode", deb(member_mode="100664"), deb(),
             "member debian-binary: mode '100664', expected '100644'"),
            ("gzip header time", deb(data_mtime=TIME + 86400), deb(),
             "member data.tar.gz: gzip header offset 0x4"),
            ("tar folder mode", deb(tar_archive(folder_mode=0o775)), deb(),
             "member data.tar.gz: gzip contents: member ./usr/bin: mode '0775', "
             "expected '0755'"),
            ("tar member bytes", deb(tar_archive(b"\x7fELF progrAm")), deb(),
             "member data.tar.gz: gzip contents: member ./usr/bin/desctree: offset 0xa"),
            ("zip member time", zip_archive((2026, 12, 17, 2, 0, 0)), zip_archive(),
             "member LICENSE: date_time (2026, 12, 17, 2, 0, 0), expected "
             "(2026, 12, 16, 12, 0, 0)"),
            ("zip member length", zip_archive(readme=b"# desctree\n\n"), zip_archive(),
             "member README.md: offset 0xb; 12 bytes, expected 11"),
            ("PE time stamp", pe_file(TIME + 86400), pe_file(),
             "offset 0x48 (PE header TimeDateStamp)"),
            ("PE code", pe_file(code=b"\x90" * 8 + b"\xcc" * 8), pe_file(),
             "offset 0x208 (section .text)"),
        ]
        for name, second, first, expected in cases:
            with self.subTest(name):
                self.assertEqual(first_difference(second, first), expected)


if __name__ == "__main__":
    unittest.main()
