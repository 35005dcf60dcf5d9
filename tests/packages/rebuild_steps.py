"""The commands of "Rebuilding a release" in docs/releases.md, as a user who follows it from
the source archive runs them, read from the section's own code: the check of the download
("Checking a download"), the unpacking and `cd` of step 2, step 3's `unset`, step 4's
release command and step 5's comparison from the archive. script() makes of them the shell
script that runs them in order, in ~/Downloads, and stops at the first that fails, naming it.
"""

import re

DOCS = "docs/releases.md"


class StepsError(Exception):
    pass


def section(text, title):
    """The section `### title` of the Markdown text, up to the next heading."""
    match = re.search(rf"^### {re.escape(title)}\n(.*?)(?=^#|\Z)", text, re.M | re.S)
    if not match:
        raise StepsError(f"{DOCS} has no section \"{title}\"")
    return match.group(1)


def code_lines(text):
    """The commands of the indented code blocks (after a blank line, indented by four spaces
    or more, no list item), a line ended by a backslash joined to the next one."""
    commands, previous, in_block = [], "", False
    for line in text.splitlines():
        indented = line.startswith("    ") and not re.match(r"\s*(\d+\.|-) ", line)
        in_block = indented and (in_block or not previous.strip())
        previous = line
        if not in_block:
            continue
        if commands and commands[-1].endswith("\\"):
            commands[-1] += "\n" + line.strip()
        else:
            commands.append(line.strip())
    return commands


def one(found, what, title):
    if len(found) != 1:
        raise StepsError(f"{DOCS}, \"{title}\": {len(found)} commands {what}, not one")
    return found[0]


def check_command(text):
    title = "Checking a download"
    return one([line for line in code_lines(section(text, title))
                if line.startswith("sha256sum ")], "that check the sums", title)


def rebuild_commands(text):
    """Steps 2 to 5 of the section, from the source archive."""
    title = "Rebuilding a release"
    body = section(text, title)
    inline = re.findall(r"`([^`]+)`", body)
    unpack = one([code for code in inline if code.startswith("tar -x")], "that unpack", title)
    unset = one([code for code in inline if code.startswith("unset ")], "that unset", title)
    release = one(re.findall(r"Run `([^`]+)`", body), "that build (\"Run `...`\")", title)
    compare = one([line for line in code_lines(body) if line.endswith("# from the archive")],
                  "that compare \"# from the archive\"", title)
    return [unpack, unset, release, compare]


def commands(text):
    """The commands in the order the user runs them."""
    return [check_command(text), *rebuild_commands(text)]


def guarded(command):
    """`command` in the current shell, the script ended where it fails."""
    quoted = command.replace("'", "'\\''")
    return f"{{ {command}\n}} || {{ echo 'rebuild: failed: {quoted}' >&2; exit 1; }}\n"


def script(text, before_release=""):
    """The bash script that runs the section's commands in ~/Downloads; `before_release`
    (shell code) runs in the unpacked tree just before the release is built."""
    check, unpack, unset, release, compare = commands(text)
    before = [before_release] if before_release else []
    steps = [check, unpack, unset, *before, release, compare]
    return "cd ~/Downloads || exit 1\n" + "".join(guarded(step) for step in steps)
