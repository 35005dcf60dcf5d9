"""Files that another Windows program holds open while a run of the Windows program goes on:
the Windows builds' hold_file (settings.current.holder) opens one with the access and the sharing
asked, and keeps it until the run is over."""

import contextlib
import select
import subprocess

from desctree_testing import run, settings, timeouts


def held_by_another_program(windows_path: str, access: str, share: str):
    """A run's while_running: hold_file keeps `windows_path` (relative to the run's current
    directory) open with `access` ("read", "write"), sharing `share` ("read", "read-write")."""
    @contextlib.contextmanager
    def hold(paths):
        if not settings.current.holder:
            raise AssertionError("no hold_file program (--holder) to hold the file open")
        launcher = list(settings.current.launcher)
        with run.running(paths, command_words=[*launcher, settings.current.holder, access, share,
                                               windows_path],
                         stdin=subprocess.PIPE, stderr=None) as holder:
            if not select.select([holder.stdout], [], [], timeouts.HOLD)[0]:
                raise AssertionError(f"hold_file said nothing within {timeouts.HOLD:g} s")
            said = holder.stdout.readline()
            if not said.startswith(b"held"):
                raise AssertionError(f"hold_file could not open {windows_path}: {said!r}")
            yield
            holder.stdin.close()
            holder.wait(timeout=timeouts.HOLD)
    return hold
