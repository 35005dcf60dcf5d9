#!/usr/bin/env python3
"""check_reproducible.py names where two builds first differ: down through the .deb's ar
members, their gzip streams and tar members, through a .zip's members, and in a PE file the
header field or section of the first differing byte. Given two build trees, it refuses one
whose artefact differs in one PE field or one zip member's time, a wrong digest in the second
build's SHA256SUMS, and a second build made under the first one's umask, on its side of the
release's time, in its time zone or in its locale."""

import contextlib
import gzip
import hashlib
import io
import os
import struct
import tarfile
import tempfile
import unittest
import zipfile

from check_reproducible import (SURROUNDINGS, YEAR, comparison_problems, current_locale,  # beside this script
                                 current_zone, first_difference, other_locale, other_zone,
                                 release_time)
from desctree_testing import driver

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


def edited(data, offset, new_bytes):
    return data[:offset] + new_bytes + data[offset + len(new_bytes):]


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
            # The optional header starts at 0x58: SizeOfHeaders at 0x94, CheckSum at 0x98.
            ("PE CheckSum", edited(pe_file(), 0x98, b"\x01"), pe_file(),
             "offset 0x98 (PE header CheckSum)"),
            ("PE SizeOfHeaders", edited(pe_file(), 0x94, b"\x01"), pe_file(),
             "offset 0x94 (headers)"),
        ]
        for name, second, first, expected in cases:
            with self.subTest(name):
                self.assertEqual(first_difference(second, first), expected)



# --- Two build trees -----------------------------------------------------------------------

DEB = "desctree_1.0.0_amd64.deb"
ZIP32 = "desctree-1.0.0-win32.zip"
ZIP64 = "desctree-1.0.0-win64.zip"
DBGSYM = "desctree-dbgsym_1.0.0_amd64.deb"
DEBUG32 = "desctree-1.0.0-win32.debug"
DEBUG64 = "desctree-1.0.0-win64.debug"
LINUX_ARCHIVE = "desctree-1.0.0-linux-x86_64.tar.gz"
ARM64_DEB = "desctree_1.0.0_arm64.deb"
ARM64_DBGSYM = "desctree-dbgsym_1.0.0_arm64.deb"
ARM64_ARCHIVE = "desctree-1.0.0-linux-aarch64.tar.gz"
# Where the first build has each published file.
FIRST_FOLDERS = {DEB: "build/release", DBGSYM: "build/release", LINUX_ARCHIVE: "build/release",
                 ARM64_DEB: "build/release-arm64", ARM64_DBGSYM: "build/release-arm64",
                 ARM64_ARCHIVE: "build/release-arm64", ZIP32: "build/windows-x86",
                 DEBUG32: "build/windows-x86", ZIP64: "build/windows-x64",
                 DEBUG64: "build/windows-x64"}


def central_header(data, name):
    """The offset of `name`'s central directory header in a zip."""
    at = data.index(b"PK\x01\x02")
    while not data[at + 46:].startswith(name):
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + name_length + extra_length + comment_length
    return at


def a_day_later(zip_data, name):
    """The zip with one member's date (the central directory's, which readers use) a day
    later."""
    at = central_header(zip_data, name) + 14
    return edited(zip_data, at, struct.pack("<H", struct.unpack_from("<H", zip_data, at)[0] + 1))


def other_zone_offset():
    """The offset from UTC of the second build's time zone."""
    return "+1400" if other_zone() == "XST-14" else "+0000"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def sums(files):
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n"
                   for name, data in sorted(files.items())).encode()


class Trees:
    """A first build (the test run's trees) and a second (scripts/release.sh's) of the same
    artefacts, which a case then edits."""

    def __init__(self, root):
        self.first, self.second = os.path.join(root, "first"), os.path.join(root, "second")
        self.packages = {DEB: deb(), ZIP32: zip_archive(), ZIP64: zip_archive(readme=b"64\n"),
                         DBGSYM: deb(tar_archive(program=b"\x7fELF debug file")),
                         DEBUG32: pe_file(code=b"\xcc" * 16), DEBUG64: pe_file(code=b"\xcd" * 16),
                         LINUX_ARCHIVE: gzipped(tar_archive()),
                         ARM64_DEB: deb(tar_archive(program=b"\x7fELF arm64 program")),
                         ARM64_DBGSYM: deb(tar_archive(program=b"\x7fELF arm64 debug file")),
                         ARM64_ARCHIVE: gzipped(tar_archive(program=b"\x7fELF arm64"))}
        self.programs = {"windows-x86": pe_file(), "windows-x64": pe_file(code=b"\xc3" * 16)}
        for name, folder in FIRST_FOLDERS.items():
            write(os.path.join(self.first, folder, name), self.packages[name])
        for preset, program in self.programs.items():
            write(os.path.join(self.first, "build", preset, "app/desctree.exe"), program)
            write(os.path.join(self.second, f"build/dist-{preset}/app/desctree.exe"), program)
        for name, data in self.packages.items():
            write(os.path.join(self.second, "build/dist", name), data)
        write(os.path.join(self.second, "build/dist/SHA256SUMS"), sums(self.packages))
        self.made_under(self.first, 0o022)
        self.made_under(self.second, 0o077)
        self.first_configured_at(release_time() + 86400)
        self.second_ran_in(release_time() - YEAR, other_zone_offset(), other_locale())

    def first_configured_at(self, seconds):
        cache = os.path.join(self.first, "build/release/CMakeCache.txt")
        write(cache, b"")
        os.utime(cache, (seconds, seconds))

    def second_ran_in(self, clock, zone, locale):
        write(os.path.join(self.second, SURROUNDINGS),
              f"clock {clock}\nzone {zone}\nlocale {locale}\n".encode())

    @staticmethod
    def made_under(tree, umask):
        folder = os.path.join(tree, "build/release")
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o777 & ~umask)

    def edit(self, path, change):
        path = os.path.join(self.second, path)
        with open(path, "rb") as file:
            data = file.read()
        write(path, change(data))

    def problems(self):
        with contextlib.redirect_stdout(io.StringIO()):
            return comparison_problems(self.first, self.second)


class TwoTrees(unittest.TestCase):
    def test_refuses_what_differs(self):
        deb_digest = hashlib.sha256(deb()).hexdigest()
        wrong = ("0" if deb_digest[0] != "0" else "1") + deb_digest[1:]
        cases = [
            ("the same artefacts", lambda trees: None, []),
            ("one PE field",
             lambda trees: trees.edit("build/dist-windows-x86/app/desctree.exe",
                                      lambda data: edited(data, 0x48, b"\x01")),
             ["build/windows-x86/app/desctree.exe: the second build differs: "
              "offset 0x48 (PE header TimeDateStamp)"]),
            ("one zip member's time",
             lambda trees: trees.edit("build/dist/" + ZIP32,
                                      lambda data: a_day_later(data, b"README.md")),
             ["build/windows-x86/desctree-1.0.0-win32.zip: the second build differs: "
              "member README.md: date_time (2026, 12, 17, 12, 0, 0), expected "
              "(2026, 12, 16, 12, 0, 0)"]),
            ("one SHA256SUMS digest",
             lambda trees: trees.edit("build/dist/SHA256SUMS", lambda data: data.replace(
                 deb_digest.encode(), wrong.encode())),
             [f"build/dist/SHA256SUMS: {DEB} {wrong}, the file's {deb_digest}"]),
            ("a package that SHA256SUMS lacks",
             lambda trees: trees.edit("build/dist/SHA256SUMS", lambda data: data.replace(
                 f"{deb_digest}  {DEB}\n".encode(), b"")),
             [f"build/dist/SHA256SUMS lacks ['{DEB}']"]),
            ("a debug file that SHA256SUMS lacks",
             lambda trees: trees.edit("build/dist/SHA256SUMS", lambda data: data.replace(
                 f"{hashlib.sha256(trees.packages[DEBUG32]).hexdigest()}  {DEBUG32}\n"
                 .encode(), b"")),
             [f"build/dist/SHA256SUMS lacks ['{DEBUG32}']"]),
            ("an archive that SHA256SUMS lacks",
             lambda trees: trees.edit("build/dist/SHA256SUMS", lambda data: data.replace(
                 f"{hashlib.sha256(trees.packages[LINUX_ARCHIVE]).hexdigest()}  {LINUX_ARCHIVE}\n"
                 .encode(), b"")),
             [f"build/dist/SHA256SUMS lacks ['{LINUX_ARCHIVE}']"]),
            ("the first build's umask",
             lambda trees: trees.made_under(trees.second, 0o022),
             ["the second build ran under the first one's umask, 0022"]),
            ("the first build's side of the release's time",
             lambda trees: trees.second_ran_in(release_time(), other_zone_offset(),
                                               other_locale()),
             [f"the second build's clock was at or after the release's time "
              f"({release_time()}), as the first one's"]),
            ("both clocks behind the release's time",
             lambda trees: trees.first_configured_at(release_time() - 1),
             [f"the second build's clock was before the release's time ({release_time()}), "
              f"as the first one's"]),
            ("the first build's time zone",
             lambda trees: trees.second_ran_in(release_time() - YEAR, current_zone(),
                                               other_locale()),
             [f"the second build ran in the first one's time zone, {current_zone()}"]),
            ("the first build's locale",
             lambda trees: trees.second_ran_in(release_time() - YEAR, other_zone_offset(),
                                               current_locale()),
             [f"the second build ran in the first one's locale, {current_locale()}"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                trees = Trees(root)
                change(trees)
                self.assertEqual(trees.problems(), expected)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
