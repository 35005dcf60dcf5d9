#!/usr/bin/env python3
"""Checks a built .deb as Debian's tools see it: lintian reports no error and no warning,
mandoc reports nothing on its manual pages, hardening-check finds every protection it looks
for in its programs, the copyright file is machine-readable, and the manual page's version
and date are those of the changelog's latest entry. Its manual page as man and mandoc show
it, at 80 and 60 columns, has no hyphenated line, no warning and no report broken across
lines, and names only files of its documentation folder that the package holds; the
README there links to nothing but its own headings. Its programs must need nothing of the
system but Linux 3.2 (3.7 on 64-bit ARM): static and position-independent, no loader, no
library. (lintian refuses a package that the dpkg of Debian 11 cannot read, one compressed
with zstd.)

A static program's stack protector and checked calls are calls into the C library linked
into it, which hardening-check cannot tell from the library's own: those two are looked for
in the objects that the program was linked from, the .o files under --build-tree."""

import argparse
import email.utils
import gzip
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support/python"))  # by hand

import check_texts  # noqa: E402  (beside this script: the reports, the page as rendered)

COPYRIGHT_FORMAT = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def run(command):
    """The tools' output in English, which is what the checks read."""
    return subprocess.run(command, capture_output=True, text=True,
                          env={**os.environ, "LC_ALL": "C"})


def run_binary(command):
    """The output of a command that must succeed, as bytes."""
    return subprocess.run(command, capture_output=True, check=True).stdout


def lintian_problems(deb):
    result = run(["lintian", "--fail-on", "error,warning", "--display-info", str(deb)])
    tags = result.stdout.splitlines()
    found = [f"lintian: {tag}" for tag in tags if tag.startswith(("E:", "W:"))]
    for tag in tags:
        if not tag.startswith(("E:", "W:")):
            print(f"{deb}: lintian, not failing: {tag}")
    if result.returncode != 0 and not found:
        found.append(f"lintian failed ({result.returncode}): {result.stderr.strip()}")
    return found


def mandoc_problems(page):
    result = run(["mandoc", "-Tlint", "-Wstyle", str(page)])
    found = [f"mandoc: {line}" for line in (result.stdout + result.stderr).splitlines()]
    if result.returncode != 0 and not found:
        found.append(f"mandoc failed ({result.returncode}) on {page}")
    return found


# The oldest Linux that the programs may need, by processor (readelf's name): the kernel
# named in their ABI note, the oldest that Debian 12's C library supports there.
OLDEST_LINUX = {"Advanced Micro Devices X86-64": (3, 2, 0), "AArch64": (3, 7, 0)}
def elf_report(option, program):
    return run(["readelf", "-W", option, str(program)]).stdout


def machine(program):
    return re.search(r"^\s*Machine:\s*(.+?)\s*$", elf_report("-h", program), re.MULTILINE).group(1)


def needs_problems(program, shown_as):
    """What `program` needs beyond its processor's oldest Linux: a loader, libraries (with
    the newest symbol version it asks of each), a newer kernel; and whether it is
    position-independent."""
    found = []
    oldest = OLDEST_LINUX[machine(program)]
    headers, dynamic = elf_report("-l", program), elf_report("-d", program)
    if interpreter := re.search(r"\[Requesting program interpreter: (.+)\]", headers):
        found.append(f"needs: {shown_as}: the loader {interpreter.group(1)}")
    newest = newest_versions(elf_report("-V", program))
    for library in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic):
        found.append(f"needs: {shown_as}: {library}" +
                     (f", up to {newest[library]}" if library in newest else ""))
    if not (re.search(r"^Elf file type is DYN", headers, re.MULTILINE)
            and re.search(r"\(FLAGS_1\).*\bPIE\b", dynamic)):
        found.append(f"needs: {shown_as}: not position-independent")
    kernel = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.(\d+)", elf_report("-n", program))
    if not kernel:
        found.append(f"needs: {shown_as}: no ABI note naming the oldest Linux it runs on")
    elif tuple(map(int, kernel.groups())) > oldest:
        found.append(f"needs: {shown_as}: Linux {'.'.join(kernel.groups())}, newer than "
                     f"{'.'.join(map(str, oldest))}")
    if not found:
        print(f"{shown_as}: needs: no loader, no library, Linux {'.'.join(kernel.groups())}")
    return found


def newest_versions(version_report):
    """The newest symbol version that the program asks of each library."""
    newest, library = {}, None
    for line in version_report.splitlines():
        if file := re.search(r"File: (\S+)", line):
            library = file.group(1)
        elif (name := re.search(r"Name: (\S+)", line)) and library:
            versions = [newest.get(library, name.group(1)), name.group(1)]
            newest[library] = max(versions, key=version_key)
    return newest


def version_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"[._]", name)]


def is_static(program):
    return not re.search(r"\(NEEDED\)", elf_report("-d", program))


# hardening-check's lines for the protections that the objects show in a static program.
STACK_PROTECTED, FORTIFIED = "Stack protected", "Fortify Source functions"
# Which hardening-check takes a static program without a loader for a library, and passes:
# needs_problems checks it.
POSITION_INDEPENDENT = "Position Independent Executable"


def objects_problems(objects, shown_as):
    """The stack protector and the checked calls of a static program, found in the
    objects it was linked from: their calls of __stack_chk_fail and of __*_chk."""
    if not objects:
        return [f"hardening-check: {shown_as}: static, and no objects to look for "
                f"{STACK_PROTECTED.lower()} and {FORTIFIED} in"]
    called = set()
    for path in objects:
        for line in elf_report("-s", path).splitlines():
            fields = line.split()
            if len(fields) >= 8 and fields[6] == "UND":
                called.add(fields[7].split("@")[0])
    found = []
    if "__stack_chk_fail" not in called:
        found.append(f"{STACK_PROTECTED}: no, not found!")
    if not any(re.fullmatch(r"__\w+_chk", name) for name in called):
        found.append(f"{FORTIFIED}: no, only unprotected functions found!")
    for line in found or [f"{STACK_PROTECTED}: yes", f"{FORTIFIED}: yes"]:
        print(f"{shown_as}: its objects: {line}")
    return [f"hardening-check: {shown_as}: {line}" for line in found]


CONTROL_FLOW_INTEGRITY = "Control flow integrity: no"
# The C library's start files, which the linker puts into every program.
START_FILES = ("Scrt1.o", "crti.o", "crtn.o")


def unmarked_start_files():
    """The start files of the C library here that carry no IBT and SHSTK marks. The linker
    marks a program only when every object in it is marked, so with any of these no program
    can be (Debian 12's C library is one such)."""
    unmarked = []
    for name in START_FILES:
        path = os.path.normpath(run(["g++", f"-print-file-name={name}"]).stdout.strip())
        if "x86 feature: IBT, SHSTK" not in run(["readelf", "-n", path]).stdout:
            unmarked.append(path)
    return unmarked


def hardening_problems(program, shown_as, objects=()):
    """What hardening-check, with its default checks, finds missing in `program`; for a
    static program, its stack protector and checked calls are asked of `objects`."""
    result = run(["hardening-check", str(program)])
    lines = [line.strip() for line in result.stdout.splitlines()[1:]]
    found = []
    if is_static(program):
        lines = [line for line in lines
                 if not line.startswith((STACK_PROTECTED, FORTIFIED, POSITION_INDEPENDENT))]
        found = objects_problems(objects, shown_as)
    for line in lines:
        print(f"{shown_as}: hardening-check: {line}")
    missing = [line for line in lines if ": no" in line]
    if not missing:
        return found
    if any(line.startswith(CONTROL_FLOW_INTEGRITY) for line in missing):
        if machine(program) != "Advanced Micro Devices X86-64":
            print(f"{shown_as}: hardening-check, not failing: {CONTROL_FLOW_INTEGRITY}, since "
                  f"the marks it looks for (IBT, SHSTK) are x86's")
            missing = [line for line in missing if not line.startswith(CONTROL_FLOW_INTEGRITY)]
            if not missing:
                return found
        elif unmarked := unmarked_start_files():
            print(f"{shown_as}: hardening-check, not failing: {CONTROL_FLOW_INTEGRITY}, since "
                  f"the C library's start files have no such marks: {' '.join(unmarked)}")
            missing = [line for line in missing if not line.startswith(CONTROL_FLOW_INTEGRITY)]
            if not missing:
                return found
    return found + [f"hardening-check: {shown_as}: {line}" for line in missing]


def latest_entry(changelog):
    """The version and date (YYYY-MM-DD) of the changelog's latest entry."""
    text = gzip.decompress(changelog.read_bytes()).decode()
    version = re.match(r"\S+ \(([^)]+)\)", text)
    trailer = re.search(r"^ -- .+ <[^>]+>  (.+)$", text, re.MULTILINE)
    if not version or not trailer:
        raise ValueError(f"{changelog}: no entry with a version and a trailer")
    return version.group(1), email.utils.parsedate_to_datetime(trailer.group(1)).date().isoformat()


def title_line(page):
    for line in gzip.decompress(page.read_bytes()).decode().splitlines():
        if line.startswith(".TH "):
            return shlex.split(line[4:])
    raise ValueError(f"{page}: no .TH line")


def rendering_problems(page, shown_as):
    return [f"{shown_as}: {problem}" for rendering in check_texts.renderings(str(page))
            for problem in check_texts.rendering_problems(*rendering)]


def headings(markdown):
    """The anchors of a Markdown text's headings: lower case, punctuation dropped, - for
    blanks."""
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"^#+ (.+)$", markdown, re.MULTILINE)}


def documentation_problems(root, package, page_text):
    """The page names only files of /usr/share/doc/PACKAGE that are there; the README links
    only to its own headings."""
    doc = root / "usr/share/doc" / package
    found = []
    named = set(re.findall(r"^\.I (\S+)$", page_text.split("\n.SH SEE ALSO\n", 1)[-1],
                           re.MULTILINE))
    found += [f"the manual page names {doc.relative_to(root)}/{name}, which the package lacks"
              for name in sorted(named) if not (doc / name).is_file()]
    readme = (doc / "README.md").read_text(encoding="utf-8")
    for target in re.findall(r"\]\(([^)\s]+)\)", readme):
        if not target.startswith("#") or target[1:] not in headings(readme):
            found.append(f"README.md: the link {target} leads nowhere in the package")
    return found


def contents_problems(root, package, version, objects=()):
    doc = root / "usr/share/doc" / package
    found = []
    copyright_lines = (doc / "copyright").read_text().splitlines()
    if copyright_lines[:1] != [COPYRIGHT_FORMAT]:
        found.append(f"copyright: first line {copyright_lines[:1]}, expected {COPYRIGHT_FORMAT!r}")
    changelog_version, release_date = latest_entry(doc / "changelog.gz")
    if changelog_version != version:
        found.append(f"changelog: latest entry {changelog_version}, package {version}")
    for program in sorted((root / "usr/bin").iterdir()):
        shown_as = f"/{program.relative_to(root)}"
        found += needs_problems(program, shown_as)
        found += hardening_problems(program, shown_as, objects)
    pages = sorted((root / "usr/share/man").glob("man*/*"))
    if not pages:
        found.append("no manual page")
    for page in pages:
        found += mandoc_problems(page)
        found += rendering_problems(page, page.name)
        found += documentation_problems(root, package,
                                        gzip.decompress(page.read_bytes()).decode())
        title = title_line(page)
        wanted = [title[0], title[1], release_date, f"{package} {version}"]
        if title[:4] != wanted:
            found.append(f"{page.name}: .TH {title[:4]}, expected {wanted}")
    return found


def objects_of(build_tree):
    """The objects that a build tree's programs were linked from."""
    return sorted(build_tree.glob("*/CMakeFiles/*.dir/**/*.o")) if build_tree else []


def problems(deb, build_tree=None):
    fields = run(["dpkg-deb", "--field", str(deb), "Package", "Version"])
    if fields.returncode != 0:
        return [f"dpkg-deb: {fields.stderr.strip()}"]
    values = dict(line.split(": ", 1) for line in fields.stdout.splitlines())
    found = lintian_problems(deb)
    with tempfile.TemporaryDirectory() as root:
        extracted = run(["dpkg-deb", "--extract", str(deb), root])
        if extracted.returncode != 0:
            return found + [f"dpkg-deb: {extracted.stderr.strip()}"]
        try:
            found += contents_problems(pathlib.Path(root), values["Package"], values["Version"],
                                       objects_of(build_tree))
        except (OSError, ValueError) as error:
            found.append(str(error).replace(root, "<package>"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-tree", type=pathlib.Path,
                        help="the build tree that made the programs, with their objects")
    parser.add_argument("deb", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    failed = False
    for deb in args.deb:
        found = problems(deb, args.build_tree)
        for problem in found:
            print(f"{deb}: {problem}")
        print(f"{deb}: {'FAILED' if found else 'passed'}")
        failed = failed or bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
