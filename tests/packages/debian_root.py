#!/usr/bin/env python3
"""Makes, once per machine, a minimal root of an older Debian release from Debian's own
packages, as a tar archive, for the test that installs the .deb there
(older_debian_test.py). It is kept outside the source tree, so that every checkout and
every later test run on the machine reuses it; a run that finds it there does nothing.

usage: debian_root.py [SUITE]   (default bullseye, Debian 11; prints the archive's path)

mmdebstrap's "essential" variant: the Essential packages, among them dpkg and the C
library, and no apt. It is made under a temporary name and renamed when whole, so that an
interrupted run leaves nothing that a later one would take for a root.
"""

import os
import pathlib
import subprocess
import sys

CACHE = pathlib.Path("/var/cache/desctree")
DEFAULT_SUITE = "bullseye"


def archive_of(suite: str) -> pathlib.Path:
    return CACHE / f"debian-root-{suite}-essential.tar"


def make(suite: str) -> pathlib.Path:
    archive = archive_of(suite)
    if archive.is_file():
        return archive
    CACHE.mkdir(parents=True, exist_ok=True)
    partial = archive.with_name(f"{archive.name}.{os.getpid()}.partial")
    try:
        subprocess.run(["mmdebstrap", "--quiet", "--variant=essential", "--mode=root",
                        "--format=tar", suite, str(partial)], check=True)
        partial.rename(archive)
    finally:
        partial.unlink(missing_ok=True)
    return archive


def main() -> int:
    if len(sys.argv) > 2 or sys.argv[1:2] and sys.argv[1].startswith("-"):
        sys.exit(__doc__.split("\n\n")[1])
    if os.geteuid() != 0:
        sys.exit("debian_root: needs root, to make the root's files root's")
    print(make(sys.argv[1] if len(sys.argv) > 1 else DEFAULT_SUITE))
    return 0


if __name__ == "__main__":
    sys.exit(main())
