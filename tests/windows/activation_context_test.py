#!/usr/bin/env python3
"""Wine builds an activation context from desctree.exe's manifest, as it does when it starts
the program: read back by read_manifest.exe, it runs as the invoker, without uiAccess, and
names the five Windows versions; a copy whose manifest asks for an administrator gives that
run level, and a copy whose manifest is not well-formed XML gives no context at all, with
the error by which Windows refuses to start such a program.

usage: activation_context_test.py --reader read_manifest.exe --launcher CMD PROGRAM
                                  [unittest arguments]
"""

import argparse
import os
import subprocess

from desctree_testing import driver, edited_copies, settings, timeouts
from desctree_testing.edited_copies import EditedCopies

OPTIONS = argparse.Namespace()
ERROR_SXS_CANT_GEN_ACTCTX = 14001
SUPPORTED_OS = [
    "supportedOS {e2011457-1546-43c5-a5fe-008deee3d3f0}",
    "supportedOS {35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "supportedOS {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "supportedOS {1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "supportedOS {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
]


class ActivationContext(EditedCopies):
    def read_back(self, path):
        """read_manifest's status and lines for the copy at `path`, named as Wine's current
        folder sees it."""
        result = subprocess.run([*settings.current.launcher, os.path.abspath(OPTIONS.reader),
                                 os.path.basename(path)],
                                cwd=os.path.dirname(path), capture_output=True,
                                timeout=timeouts.RUN, check=False)
        return result.returncode, result.stdout.decode("ascii").splitlines()

    def test_the_programs_manifest_and_planted_ones(self):
        cases = [
            ("as built", None, None, (0, ["run level asInvoker, uiAccess false", *SUPPORTED_OS])),
            ("requireAdministrator", b'"asInvoker"', b'"requireAdministrator"',
             (0, ["run level requireAdministrator, uiAccess false", *SUPPORTED_OS])),
            ("mismatched tag", b"</assembly>", b"</assembl>",
             (1, [f"error {ERROR_SXS_CANT_GEN_ACTCTX} (CreateActCtx)"])),
        ]
        for name, old, new, expected in cases:
            with self.subTest(name):
                path = self.with_manifest(name, old, new) if old else self.copy(name)
                self.assertEqual(self.read_back(path), expected)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--reader", required=True, help="read_manifest.exe")
    edited_copies.checked_program(parser)


if __name__ == "__main__":
    driver.main(description=__doc__.splitlines()[0], add_arguments=add_arguments,
                prepare=edited_copies.take_checked_program(ActivationContext), options=OPTIONS,
                require_program=False)
