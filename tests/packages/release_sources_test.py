#!/usr/bin/env python3
"""What a release is built from, shown in a small git checkout that holds the project's
release scripts: scripts/commit.sh names HEAD, with "-modified" when a tracked file differs;
scripts/source_archive.sh packs the tracked files and packaging/commit, never a file that git
does not track, in the same bytes whatever the clock, gzip's environment and git's settings
say; and scripts/release.sh refuses a working tree that differs from its commit or holds an
untracked file, naming each, unless it is told that this is a test build."""

import gzip
import io
import os
import random
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from desctree_testing import driver

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
COPIED = ["scripts/commit.sh", "scripts/source_archive.sh", "scripts/release.sh",
          "packaging/changelog", ".gitattributes"]
SECONDS = "1797422400"
# git's identity for the fixture's commit, and no settings of the machine's or the user's.
GIT_ENVIRONMENT = {"GIT_AUTHOR_NAME": "a", "GIT_AUTHOR_EMAIL": "a@example.org",
                   "GIT_COMMITTER_NAME": "a", "GIT_COMMITTER_EMAIL": "a@example.org",
                   "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1"}
# Where release.sh goes once it has accepted the tree: its set-up, here a stand-in.
SET_UP = "#!/bin/sh\necho set-up reached\nexit 3\n"


def text_of_size(size):
    """Varied text, so that gzip's output depends on its options (--rsyncable)."""
    letters = random.Random(1).choices("abcdefgh \n", k=size)
    return "".join(letters)


class Checkout:
    """A git checkout of the release scripts, a README and a larger text file, committed."""

    def __init__(self, root):
        self.root = root
        for name in COPIED:
            os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, name), self.path(name))
        self.write("README.md", "# desctree\n")
        self.write("text/large.txt", text_of_size(200000))
        self.write("scripts/setup.sh", SET_UP)
        os.chmod(self.path("scripts/setup.sh"), 0o755)
        self.git("init", "--quiet")
        self.git("add", "--all")
        self.git("commit", "--quiet", "-m", "fixture")
        self.head = self.git("rev-parse", "HEAD").stdout.strip()

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w") as file:
            file.write(text)

    def run(self, *argv, environment=None):
        return subprocess.run(argv, cwd=self.root, env={**os.environ, **GIT_ENVIRONMENT,
                                                        **(environment or {})},
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)

    def git(self, *argv):
        result = self.run("git", *argv)
        if result.returncode != 0:
            raise AssertionError(f"git {' '.join(argv)}: {result.stderr}")
        return result

    def archive(self, name, *wrapper, environment=None):
        """The bytes of scripts/source_archive.sh's archive, made under `wrapper` (a command
        that runs the script) and `environment`."""
        path = os.path.join(os.path.dirname(self.root), name)
        result = self.run(*wrapper, "scripts/source_archive.sh", path, SECONDS,
                          environment=environment)
        if result.returncode != 0:
            raise AssertionError(f"source_archive.sh: {result.stderr}")
        with open(path, "rb") as file:
            return file.read()


def members(archive):
    """The archive's files and their contents."""
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(archive))) as tar:
        return {info.name: tar.extractfile(info).read() for info in tar.getmembers()
                if info.isfile()}


def changed(checkout, change):
    """Makes one change to the checkout's working tree."""
    if change == "untracked":
        checkout.write("my-notes.txt", "notes\n")
    elif change == "modified":
        checkout.write("README.md", "# desctree, edited\n")
    elif change == "untracked folder":
        checkout.write("drafts/plan.txt", "plan\n")


class Sources(unittest.TestCase):
    def setUp(self):
        work = tempfile.mkdtemp(prefix="desctree-release-sources-")
        self.addCleanup(shutil.rmtree, work)
        os.makedirs(os.path.join(work, "checkout"))
        self.checkout = Checkout(os.path.join(work, "checkout"))

    def test_commit_names_head_modified_only_for_a_tracked_change(self):
        head = self.checkout.head
        for change, expected in [("none", head), ("untracked", head),
                                 ("modified", head + "-modified")]:
            with self.subTest(change):
                changed(self.checkout, change)
                result = self.checkout.run("scripts/commit.sh")
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (0, expected + "\n", ""))

    def test_archive_holds_the_tracked_files_and_the_commit_alone(self):
        changed(self.checkout, "untracked")
        changed(self.checkout, "untracked folder")
        changed(self.checkout, "modified")
        packed = members(self.checkout.archive("sources.tar.gz"))
        prefix = "desctree-1.0.0/"
        self.assertEqual(sorted(packed), sorted(
            prefix + name for name in COPIED + ["README.md", "text/large.txt", "scripts/setup.sh",
                                                "packaging/commit"]))
        self.assertEqual(packed[prefix + "README.md"], b"# desctree, edited\n")
        self.assertEqual(packed[prefix + "packaging/commit"],
                         f"{self.checkout.head}-modified\n".encode())

    def test_archive_bytes_whatever_the_clock_gzip_and_git_say(self):
        plain = self.checkout.archive("plain.tar.gz")
        global_config = os.path.join(os.path.dirname(self.checkout.root), "gitconfig")
        attributes = os.path.join(os.path.dirname(self.checkout.root), "attributes")
        with open(attributes, "w") as file:
            file.write("README.md export-ignore\n")
        with open(global_config, "w") as file:
            file.write(f"[i18n]\n\tcommitEncoding = ISO-8859-1\n[tar]\n\tumask = 0\n"
                       f"[core]\n\tattributesFile = {attributes}\n")
        variations = [
            ("a clock a year ahead", ["faketime", "-f", "+1y"], {}),
            ("a clock a year behind", ["faketime", "-f", "-1y"], {}),
            ("GZIP=--rsyncable", [], {"GZIP": "--rsyncable"}),
            ("the user's git settings", [], {"GIT_CONFIG_GLOBAL": global_config}),
        ]
        for name, wrapper, environment in variations:
            with self.subTest(name):
                made = self.checkout.archive(name.replace(" ", "-") + ".tar.gz", *wrapper,
                                             environment=environment)
                self.assertEqual(len(made), len(plain))
                self.assertEqual(made, plain)

    def test_release_refuses_a_tree_that_differs_from_its_commit(self):
        refusal = (f"release: the working tree differs from commit {self.checkout.head}:\n"
                   "{}"
                   "release: commit or remove these files, or build with --test-build\n")
        reached = (3, "set-up reached\n", "")
        cases = [
            ("none", [], reached),
            ("untracked", [], (1, "", refusal.format("  ?? my-notes.txt\n"))),
            ("untracked folder", [], (1, "", refusal.format("  ?? drafts/plan.txt\n"))),
            ("modified", [], (1, "", refusal.format("   M README.md\n"))),
            ("untracked", ["--test-build"], reached),
            ("modified", ["--test-build"], reached),
        ]
        for change, options, expected in cases:
            with self.subTest(change=change, options=options):
                changed(self.checkout, change)
                result = self.checkout.run("scripts/release.sh", *options)
                self.assertEqual((result.returncode, result.stdout, result.stderr), expected)
                self.checkout.git("reset", "--quiet", "--hard")
                self.checkout.git("clean", "--quiet", "-d", "--force")


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], require_program=False)
