#!/usr/bin/env python3
"""rebuild_steps.py reads the commands of "Rebuilding a release" from docs/releases.md, and
the script it makes of them follows them: on a tiny published release (a source archive
whose scripts/release.sh writes the sums of packages, and SHA256SUMS) it passes with the
section as it is, and fails, naming the step, where the section's tar command names another
file, its cd another folder, where the download does not match SHA256SUMS or the rebuilt
packages differ; a section that lacks a step is refused before anything runs."""

import hashlib
import io
import os
import subprocess
import tarfile
import tempfile
import unittest

import rebuild_steps  # beside this script
from desctree_testing import driver

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
with open(os.path.join(REPO, rebuild_steps.DOCS), encoding="utf-8") as docs_file:
    DOCS = docs_file.read()
ARCHIVE = "desctree-1.0.0.tar.gz"
PACKAGE_SUMS = (f"{'1' * 64}  desctree_1.0.0_amd64.deb\n"
                f"{'2' * 64}  desctree-1.0.0-linux-x86_64.tar.gz\n"
                f"{'3' * 64}  desctree-1.0.0-win32.debug\n")
# The release command of the tiny archive: refuses a set SOURCE_DATE_EPOCH, then writes the
# sums that sums.txt holds, with the source archive's line that an archive build lacks.
RELEASE = """#!/bin/sh
[ -z "${SOURCE_DATE_EPOCH+set}" ] || { echo "SOURCE_DATE_EPOCH is set" >&2; exit 1; }
mkdir -p build/dist && grep -v 'desctree-1.0.0.tar.gz$' sums.txt >build/dist/SHA256SUMS
"""
BEFORE_RELEASE = "touch before-release"


def source_archive(package_sums):
    stream = io.BytesIO()
    with tarfile.open(fileobj=stream, mode="w:gz") as archive:
        for name, text, mode in [("scripts/release.sh", RELEASE, 0o755),
                                 ("sums.txt", package_sums, 0o644)]:
            data = text.encode()
            member = tarfile.TarInfo(f"desctree-1.0.0/{name}")
            member.size, member.mode = len(data), mode
            archive.addfile(member, io.BytesIO(data))
    return stream.getvalue()


def replaced(old, new):
    assert DOCS.count(old) == 1, old
    return DOCS.replace(old, new)


class Rebuild(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="rebuild steps ")
        self.downloads = os.path.join(self.home.name, "Downloads")
        os.makedirs(self.downloads)

    def tearDown(self):
        self.home.cleanup()

    def publish(self, rebuilt_sums=PACKAGE_SUMS, archive_edit=lambda data: data):
        archive = source_archive(rebuilt_sums)
        with open(os.path.join(self.downloads, ARCHIVE), "wb") as file:
            file.write(archive_edit(archive))
        with open(os.path.join(self.downloads, "SHA256SUMS"), "w") as sums:
            sums.write(PACKAGE_SUMS + f"{hashlib.sha256(archive).hexdigest()}  {ARCHIVE}\n")

    def follow(self, docs=DOCS):
        script = rebuild_steps.script(docs, BEFORE_RELEASE)
        environment = {"PATH": os.environ["PATH"], "HOME": self.home.name,
                       "SOURCE_DATE_EPOCH": "1797508800"}
        return subprocess.run(["bash", "-c", script], env=environment, capture_output=True,
                              text=True, stdin=subprocess.DEVNULL)

    def test_the_section_as_it_is_passes(self):
        self.publish()
        result = self.follow()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(result.stdout, f"{ARCHIVE}: OK\n")
        tree = os.path.join(self.downloads, "desctree-1.0.0")
        self.assertTrue(os.path.isfile(os.path.join(tree, "before-release")))
        with open(os.path.join(tree, "build", "dist", "SHA256SUMS")) as sums:
            self.assertEqual(sums.read(), PACKAGE_SUMS)

    def test_a_failing_step_fails_the_script_and_is_named(self):
        tar = "tar -xzf desctree-1.0.0.tar.gz && cd desctree-1.0.0"
        wrong_tar = "tar -xzf desctree-1.0.1.tar.gz && cd desctree-1.0.0"
        wrong_cd = "tar -xzf desctree-1.0.0.tar.gz && cd desctree-1.0"
        check = "sha256sum --check --ignore-missing SHA256SUMS"
        compare = ("diff <(grep -E '\\.(deb|zip|debug)$|-linux-' ~/Downloads/SHA256SUMS) \\\n"
                   "<(grep -E '\\.(deb|zip|debug)$|-linux-' build/dist/SHA256SUMS)"
                   "    # from the archive")
        other_sums = PACKAGE_SUMS.replace("3" * 64, "4" * 64)
        flipped = lambda data: data[:-1] + bytes([data[-1] ^ 1])  # noqa: E731
        cases = [
            ("a wrong file name in tar", replaced(tar, wrong_tar), {}, wrong_tar),
            ("a wrong folder for cd", replaced(tar, wrong_cd), {}, wrong_cd),
            ("a download unlike its sum", DOCS, {"archive_edit": flipped}, check),
            ("other packages rebuilt", DOCS, {"rebuilt_sums": other_sums}, compare),
        ]
        for name, docs, published, failed in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.publish(**published)
                result = self.follow(docs)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith(f"rebuild: failed: {failed}\n"),
                                result.stderr)

    def test_a_section_without_a_step_is_refused(self):
        cases = [
            ("no unset", replaced("(`unset SOURCE_DATE_EPOCH`)", "(unset it)"),
             "\"Rebuilding a release\": 0 commands that unset, not one"),
            ("no tar", replaced("`tar -xzf desctree-1.0.0.tar.gz && cd desctree-1.0.0`",
                                "unpack it"),
             "\"Rebuilding a release\": 0 commands that unpack, not one"),
            ("no comparison", replaced("    # from the archive\n", "\n"),
             "\"Rebuilding a release\": 0 commands that compare \"# from the archive\", not one"),
            ("no check", replaced("    sha256sum --check --ignore-missing SHA256SUMS\n", ""),
             "\"Checking a download\": 0 commands that check the sums, not one"),
        ]
        for name, docs, message in cases:
            with self.subTest(name):
                with self.assertRaises(rebuild_steps.StepsError) as refusal:
                    rebuild_steps.script(docs)
                self.assertEqual(str(refusal.exception), f"docs/releases.md, {message}")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
