#!/usr/bin/env python3
"""Starts or stops the wineserver of the Wine prefix that WINEPREFIX names, for a whole test
run: CTest starts it before the first test that runs a Windows program and stops it after the
last, so that no program meets a server that is shutting down.

usage: wine_server.py start|stop [--user NAME] [--template FOLDER]

start stops a server that already runs in the prefix (it may be shutting down), starts one
that stays until it is stopped, and boots the prefix: the first program of a server makes
Wine run `wineboot --init`, which makes the prefix or brings it up to date and starts its
services; that program is a plain `wineboot`, which adds nothing to that. (Run with --init
as well, it would start a second service manager beside the first, whose RPC service then
never answers: Wine's desktop process, which a console starts at its first key, waited 10 s
for it.)
stop stops it and waits until it has gone. The server and Wine's background processes get
no standard streams and no other descriptors of the caller, so that they never hold a
caller's pipe open; their messages go to $WINEPREFIX.log.

With --template, start makes a prefix that is not there yet as a copy of the prefix FOLDER,
which it first makes (once, under a lock, so that builds that start beside each other make
it once between them) where it is not there: a prefix made from nothing costs some 14 s of
processor time, most of it writing Wine's programs into it, and a copy a tenth of that. The
copy is a prefix like any other: it holds no path of the template's, and the server and
`wineboot` then start in it as in any prefix. Each user's prefixes need a template of their own.

With --user, run as root, the server is that user's, in a prefix of that user's own (which
start makes, owned by the user, with HOME in it). Run as another user, or where that user
cannot reach the prefix, --user does nothing: those runs then need no prefix of another user,
or skip.

Environment: WINEPREFIX, DESCTREE_WINE_LOADER (the Wine loader), and Wine's own settings.
"""

import argparse
import fcntl
import os
import pwd
import shutil
import stat
import subprocess
import sys


def unreachable_folders(path: str) -> list:
    """The folders above `path` that other users cannot pass through."""
    folders = []
    folder = os.path.dirname(os.path.abspath(path))
    while True:
        if os.stat(folder).st_mode & stat.S_IXOTH == 0:
            folders.append(folder)
        if folder == os.path.dirname(folder):
            return folders
        folder = os.path.dirname(folder)


class Wine:
    def __init__(self, prefix: str, user=None):
        self.prefix = prefix
        self.log_path = prefix + ".log"
        self.user = user
        self.environment = dict(os.environ, WINEPREFIX=prefix,
                                WINELOADER=os.environ["DESCTREE_WINE_LOADER"])
        if user is not None:
            self.environment.update(HOME=prefix, USER=user.pw_name, LOGNAME=user.pw_name)

    def _become_user(self):
        os.setgroups([])
        os.setgid(self.user.pw_gid)
        os.setuid(self.user.pw_uid)

    def run(self, *words: str) -> int:
        """Runs a command of Wine's with the log as its output; returns its status."""
        with open(self.log_path, "ab") as log:
            return subprocess.run(words, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  env=self.environment, close_fds=True,
                                  preexec_fn=self._become_user if self.user else None,
                                  cwd="/").returncode

    def make_owned_prefix(self) -> None:
        """The prefix folder and its log belong to the user, as Wine requires."""
        os.makedirs(self.prefix, exist_ok=True)
        with open(self.log_path, "ab"):
            pass
        for path in (self.prefix, self.log_path):
            if os.stat(path).st_uid != self.user.pw_uid:
                subprocess.run(["chown", "-R", f"{self.user.pw_uid}:{self.user.pw_gid}", path],
                               check=True)

    def stop(self) -> None:
        if not os.path.isdir(self.prefix):
            return  # no prefix, no server
        self.run("wineserver", "-k")  # fails when none runs, which is as good
        self.run("wineserver", "-w")

    def start(self) -> bool:
        self.stop()
        os.makedirs(self.prefix, exist_ok=True)  # the server needs it; wineboot fills it
        open(self.log_path, "wb").close()  # this run's messages only
        if self.run("wineserver", "-p") != 0:
            return False
        return self.run(os.environ["DESCTREE_WINE_LOADER"], "wineboot") == 0

    def is_made(self) -> bool:
        return os.path.exists(os.path.join(self.prefix, "system.reg"))


def make_template(template: Wine) -> bool:
    """Makes the template prefix where it is not there yet, with its server stopped after."""
    os.makedirs(os.path.dirname(template.prefix), exist_ok=True)
    with open(template.prefix + ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        made = template.prefix + ".made"  # only a whole template counts
        if os.path.exists(made):
            return True
        shutil.rmtree(template.prefix, ignore_errors=True)
        if template.user is not None:
            template.make_owned_prefix()
        if not template.start():
            return False
        template.stop()
        open(made, "wb").close()
        return True


def copy_template(template: Wine, wine: Wine) -> bool:
    """Makes the prefix as a copy of the template, with owners and times kept."""
    if not make_template(template):
        wine.log_path = template.log_path  # where the reason is
        return False
    shutil.rmtree(wine.prefix, ignore_errors=True)
    if subprocess.run(["cp", "-a", "--", template.prefix, wine.prefix]).returncode != 0:
        return False
    relink(wine.prefix, template.prefix)
    return True


def relink(prefix: str, template: str) -> None:
    """Points the links into the template (a user's folders, where HOME is the template)
    at the same places in the prefix, as a prefix made from nothing has them."""
    for folder, subfolders, files in os.walk(prefix):
        for name in subfolders + files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                continue
            target = os.readlink(path)
            if target == template or target.startswith(template + os.sep):
                link = os.lstat(path)
                os.remove(path)
                os.symlink(prefix + target[len(template):], path)
                os.lchown(path, link.st_uid, link.st_gid)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("action", choices=("start", "stop"))
    parser.add_argument("--user", help="whose server and prefix (only when run as root)")
    parser.add_argument("--template", help="the prefix that a new one is a copy of")
    options = parser.parse_args()
    prefix = os.path.abspath(os.environ["WINEPREFIX"])
    user = None
    if options.user is not None:
        user = pwd.getpwnam(options.user)
        if os.geteuid() != 0:
            print(f"not run as root: the tests run as this user, not as {options.user}")
            return 0
        if unreachable := unreachable_folders(prefix):
            print(f"{options.user} cannot reach {', '.join(unreachable)}: no prefix of its own")
            return 0
    wine = Wine(prefix, user)
    if options.action == "stop":
        wine.stop()
        return 0
    template = options.template and os.path.abspath(options.template)
    if template and user is not None and unreachable_folders(template):
        template = None  # the user could not make it: the prefix is made from nothing
    if template and not wine.is_made():
        if not copy_template(Wine(template, user), wine):
            return failed(wine)
    if user is not None:
        wine.make_owned_prefix()
    if not wine.start():
        return failed(wine)
    return 0


def failed(wine: Wine) -> int:
    """Shows the end of Wine's messages and says that it did not start."""
    if os.path.exists(wine.log_path):
        with open(wine.log_path, "rb") as log:
            sys.stdout.buffer.write(log.read()[-20000:])
    print(f"Wine could not start in {wine.prefix}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
