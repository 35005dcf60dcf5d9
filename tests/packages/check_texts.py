#!/usr/bin/env python3
"""Checks the texts that users read beside the program.

  check_texts.py program-reports --program-source app/main.cpp
      the tests' vocabulary of reports (desctree_testing/expected.py, which REPORTS below
      is) against the reports that app/main.cpp writes
  check_texts.py manual-page --program-source app/main.cpp PAGE
      the manual page names every report (check_deb.py also renders the .deb's page with
      renderings() and checks each with rendering_problems())
  check_texts.py zip --program-source app/main.cpp --license LICENSE ZIP...
      each Windows .zip holds desctree.exe, README.txt and LICENSE.txt alone; both texts
      are ASCII with CR LF line ends and lines of at most 80 characters, README.txt names
      every report, and LICENSE.txt is LICENSE
  check_texts.py zip ... --cpack CPACK --cpack-config CPackConfig.cmake
      the same on the .zip that CPack makes from that build tree, in a folder of its own
"""

import argparse
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from desctree_testing import cpack, expected, program_reports

# Every report the program gives, which its documents name: {} stands for a part that
# differs from run to run (the system's reason, the program's name, an address).
REPORTS = tuple(expected.REPORTS.values())
# The reason that the Linux program gives of its own, in place of the system's.
OWN_REASON = expected.posix_reason("in use").decode()

ZIP_MEMBERS = ["LICENSE.txt", "README.txt", "desctree.exe"]
TEXT_MEMBERS = ["LICENSE.txt", "README.txt"]
LONGEST_LINE = 80


# --- The program's reports -------------------------------------------------------------

def program_report_problems(source, tables_header):
    """Where REPORTS and the reports that the program's source (app/main.cpp's text, with
    that of extract/descriptor_tables.h) writes part."""
    return program_reports.vocabulary_problems(program_reports.read_output(source, tables_header))


def report_pattern(report, blank=r"\s+"):
    """A report as a document may show it: `blank` (any blanks or line breaks) between its
    words, one word for each {}."""
    parts = ["".join(blank if piece.isspace() else re.escape(piece)
                     for piece in re.split(r"(\s+)", fixed) if piece)
             for fixed in report.split("{}")]
    return re.compile(r"\S+".join(parts))


def unnamed_reports(text, reports=REPORTS):
    """The reports that `text` does not name. A report that begins another, longer one
    counts only where it stands on its own."""
    missing = []
    for report in reports:
        longer = [report_pattern(other) for other in reports
                  if other != report and other.startswith(report.split("{}")[0]) and
                  len(other) > len(report)]
        if not any(not any(pattern.match(text, match.start()) for pattern in longer)
                   for match in report_pattern(report).finditer(text)):
            missing.append(report)
    return missing


# --- The manual page -------------------------------------------------------------------

def rendered_page(page):
    """The manual page as a reader sees it, without bold and underline."""
    if not shutil.which("mandoc"):
        raise FileNotFoundError("mandoc is not installed (scripts/setup.sh installs it)")
    result = subprocess.run(["mandoc", "-Tascii", "-O", "width=1000", page],
                            capture_output=True, text=True, check=True)
    return re.sub(r".\x08", "", result.stdout)


def manual_page_problems(text):
    return [f"the manual page does not name the report {report!r}"
            for report in unnamed_reports(text)]


WIDTHS = (80, 60)  # a terminal's columns, and a narrow window's
HYPHENATION_BREAK = "\u2010"  # what groff writes at the end of a hyphenated line, in UTF-8


def renderings(page):
    """The page as man (groff) and mandoc show it at each of WIDTHS: (how, text, warnings).
    Where it must have no hyphenated line and no warning, and each report, and the reason
    that the Linux program gives of its own, must stand whole on one line."""
    for tool in ("man", "mandoc"):
        if not shutil.which(tool):
            raise FileNotFoundError(f"{tool} is not installed (scripts/setup.sh installs it)")
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith(("MAN", "LC_", "LANG"))}
    shown = []
    for width in WIDTHS:
        for how, command, settings in (
                ("man -l", ["man", "--warnings", "-E", "UTF-8", "-l", page],
                 {"LC_ALL": "C.UTF-8", "MANWIDTH": str(width)}),
                ("mandoc", ["mandoc", "-Tutf8", "-O", f"width={width}", page], {})):
            result = subprocess.run(command, capture_output=True, text=True, check=True,
                                    env={**environment, **settings})
            shown.append((f"{how} at {width} columns", re.sub(r".\x08", "", result.stdout),
                          result.stderr.splitlines()))
    return shown


def rendering_problems(how, text, warnings):
    """Warnings, hyphenated lines, and reports (each line of one) and the program's own
    reason where they do not stand whole on one line, a blank between their words."""
    found = [f"{how}: {warning}" for warning in warnings]
    found += [f"{how}: line {number} ends in a hyphenation break: {line.strip()!r}"
              for number, line in enumerate(text.splitlines(), 1)
              if line.endswith(HYPHENATION_BREAK)]
    texts = [line for report in REPORTS for line in report.split("\n")]
    texts.append(OWN_REASON)
    for shown in texts:
        anywhere = len(report_pattern(shown).findall(text))
        whole = len(report_pattern(shown, blank=" ").findall(text))
        if whole == 0 or whole < anywhere:
            found.append(f"{how}: {shown!r} does not stand whole on one line")
    return found


# --- The .zips -------------------------------------------------------------------------

def text_file_problems(name, data):
    """ASCII, CR LF at every line end, lines of at most LONGEST_LINE characters."""
    found = []
    strange = sorted({byte for byte in data
                      if byte > 0x7E or (byte < 0x20 and byte not in b"\t\r\n")})
    if strange:
        found.append(f"{name}: bytes that are not printable ASCII: "
                     f"{', '.join(f'0x{byte:02X}' for byte in strange)}")
    line_ends = re.findall(rb"\r\n|\r|\n", data)
    lines = re.split(rb"\r\n|\r|\n", data)
    if other := next((number for number, end in enumerate(line_ends, 1) if end != b"\r\n"),
                     None):
        found.append(f"{name}: line {other}: a line end other than CR LF")
    if lines[-1]:
        found.append(f"{name}: the last line has no line end")
    if long := next((number for number, line in enumerate(lines, 1)
                     if len(line) > LONGEST_LINE), None):
        found.append(f"{name}: line {long}: {len(lines[long - 1])} characters, more than "
                     f"{LONGEST_LINE}")
    return found


def zip_problems(data, license_text, shown_as):
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except zipfile.BadZipFile as error:
        return [f"{shown_as}: {error}"]
    with archive:
        names = sorted(archive.namelist())
        found = [] if names == ZIP_MEMBERS else [f"members {names}, expected {ZIP_MEMBERS}"]
        texts = {name: archive.read(name) for name in TEXT_MEMBERS if name in names}
    for name, body in texts.items():
        found += text_file_problems(name, body)
    if "LICENSE.txt" in texts and (texts["LICENSE.txt"].replace(b"\r\n", b"\n") !=
                                   license_text.replace(b"\r\n", b"\n")):
        found.append("LICENSE.txt: not the text of LICENSE")
    if "README.txt" in texts:
        readme = texts["README.txt"].decode("ascii", "replace")
        found += [f"README.txt does not name the report {report!r}"
                  for report in unnamed_reports(readme)]
    return [f"{shown_as}: {problem}" for problem in found]


# --- Command line ----------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["program-reports", "manual-page", "zip"])
    parser.add_argument("--program-source", required=True)
    parser.add_argument("--license")
    parser.add_argument("--cpack")
    parser.add_argument("--cpack-config")
    parser.add_argument("files", nargs="*")
    args = parser.parse_intermixed_args()
    tables_header = os.path.join(os.path.dirname(args.program_source), "..", "extract",
                                 "descriptor_tables.h")
    with open(args.program_source, encoding="utf-8") as source, \
            open(tables_header, encoding="utf-8") as header:
        found = program_report_problems(source.read(), header.read())
    with tempfile.TemporaryDirectory() as folder:
        if args.what == "manual-page":
            for page in args.files:
                try:
                    text = rendered_page(page)
                except (OSError, subprocess.CalledProcessError) as error:
                    found.append(f"{page}: {error}")
                    continue
                found += [f"{page}: {problem}" for problem in manual_page_problems(text)]
        elif args.what == "zip":
            with open(args.license, "rb") as license_file:
                license_text = license_file.read()
            zips = list(args.files)
            if args.cpack:
                zips += cpack.made_zips(args.cpack, args.cpack_config, folder)
            if not zips:
                found.append("no .zip to check")
            for path in zips:
                with open(path, "rb") as archive:
                    found += zip_problems(archive.read(), license_text,
                                          os.path.basename(path))
    for problem in found:
        print(problem)
    print("FAILED" if found else "passed")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
