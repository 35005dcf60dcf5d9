#!/usr/bin/env python3
"""Checks the archive for every Linux against the .deb of the same build: one folder named
as the archive, holding the .deb's program byte for byte, its manual page uncompressed
(which mandoc finds nothing in), its README and the licence; every member uid and gid 0
without names, with the .deb's time, folders and the program 0755, other files 0644; the
program needing nothing but Linux 3.2 (check_deb.needs_problems).

usage: check_linux_archive.py ARCHIVE DEB
"""

import gzip
import io
import pathlib
import sys
import tarfile
import tempfile

import check_deb  # beside this script, first on the path

MEMBERS = {"": 0o755, "LICENSE": 0o644, "README.md": 0o644, "desctree": 0o755,
           "desctree.1": 0o644}  # in the folder: each member's mode
FROM_DEB = {"desctree": "usr/bin/desctree", "README.md": "usr/share/doc/desctree/README.md",
            "desctree.1": "usr/share/man/man1/desctree.1.gz"}


def deb_files(deb):
    """The .deb's files that the archive holds, by their path there, and its time."""
    data = check_deb.run_binary(["dpkg-deb", "--fsys-tarfile", str(deb)])
    with tarfile.open(fileobj=io.BytesIO(data)) as tree:
        files = {name: tree.extractfile("./" + path).read() for name, path in FROM_DEB.items()}
        mtime = tree.getmember("./usr/bin/desctree").mtime
    files["desctree.1"] = gzip.decompress(files["desctree.1"])
    return files, mtime


def problems(archive, deb):
    folder = archive.name.removesuffix(".tar.gz")
    expected, mtime = deb_files(deb)
    found = []
    with tarfile.open(archive) as tar:
        members = {member.name: member for member in tar.getmembers()}
        wanted = {f"{folder}/{name}".rstrip("/"): mode for name, mode in MEMBERS.items()}
        if sorted(members) != sorted(wanted):
            return [f"members {sorted(members)}, expected {sorted(wanted)}"]
        for name, member in members.items():
            shown = (oct(member.mode), member.uid, member.gid, member.uname, member.gname,
                     member.mtime)
            right = (oct(wanted[name]), 0, 0, "", "", mtime)
            if shown != right:
                found.append(f"{name}: mode, owner and time {shown}, expected {right}")
        for name, content in expected.items():
            if tar.extractfile(f"{folder}/{name}").read() != content:
                found.append(f"{name}: not the .deb's {FROM_DEB[name]}")
        with tempfile.TemporaryDirectory() as work:
            # the two files that are checked further, written as they are (Debian 12's
            # Python, 3.11.2, has no extraction filters to keep an archive's members inside)
            unpacked = pathlib.Path(work, folder)
            unpacked.mkdir()
            for name in ("desctree", "desctree.1"):
                (unpacked / name).write_bytes(tar.extractfile(f"{folder}/{name}").read())
            found += check_deb.needs_problems(unpacked / "desctree", "desctree")
            found += [problem.replace(work, "<archive>")
                      for problem in check_deb.mandoc_problems(unpacked / "desctree.1")]
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    archive, deb = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    found = problems(archive, deb)
    for problem in found:
        print(f"{archive}: {problem}")
    print(f"{archive}: {'FAILED' if found else 'passed'}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
