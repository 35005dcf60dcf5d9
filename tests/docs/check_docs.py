#!/usr/bin/env python3
"""Checks that what the README and docs/ quote is still what the sources hold: the PE image
flags that check_pe.py requires, the tables' capacity, the reports' own words (a row of the
reports table for each), the packages' version, the test command that .ci/run calls, the
presets, the links between the documents and the files they name; the figures of the 2004
edition that the README, the manual page and README.txt give, against the real data beside
the source tree where it is there; with --dist, the files of a release against the list in
the changelog. Prints each stale statement and fails; prints nothing when all hold.

usage: check_docs.py [SOURCE_DIR] [--dist DIR]   (default: the source tree this file is in)
"""

import argparse
import ast
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support/python"))  # by hand

from desctree_testing import program_reports  # noqa: E402

DOCUMENTS = ("README.md", "BENCHMARKS.md", "docs/*.md")
TOP_FOLDERS = ("app", "extract", "platform", "tests", "bench", "cmake", "man", "packaging",
               "samples", "scripts", "docs", ".ci")


def documents(root):
    found = []
    for pattern in DOCUMENTS:
        found += sorted(root.glob(pattern))
    return {str(path.relative_to(root)): path.read_text(encoding="utf-8") for path in found}


def image_flags(root):
    """check_pe.py's IMAGE_FLAGS, read from its source: {machine: [flag names]}."""
    tree = ast.parse((root / "tests/windows/check_pe.py").read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", "") == "IMAGE_FLAGS":
            return {machine.value: [key.value for key in flags.keys]
                    for machine, flags in zip(node.value.keys, node.value.values)}
    raise SystemExit("tests/windows/check_pe.py: no IMAGE_FLAGS")


def pe_flag_problems(root, docs):
    flags = image_flags(root)
    product, twin = set(flags["x86"]), set(flags["AMD64"])
    pattern = re.compile(r"image flags ((?:[A-Z_]+(?:, | and ))*[A-Z_]+) \(the twin also "
                         r"((?:[A-Z_]+(?:, | and ))*[A-Z_]+)\)")
    problems, seen = [], False
    for name, text in docs.items():
        for match in pattern.finditer(" ".join(text.split())):
            seen = True
            listed = set(re.findall(r"[A-Z_]+", match.group(1)))
            also = set(re.findall(r"[A-Z_]+", match.group(2)))
            if listed != product:
                problems.append(f"{name}: image flags {sorted(listed)}, check_pe.py requires "
                                f"{sorted(product)}")
            if also != twin - product:
                problems.append(f"{name}: the twin's further flags {sorted(also)}, check_pe.py "
                                f"requires {sorted(twin - product)}")
    if not seen:
        problems.append('no document lists the image flags ("image flags ... (the twin also ...)")')
    return problems


def capacity(root):
    header = (root / "extract/descriptor_tables.h").read_text(encoding="utf-8")
    return {kind: int(re.search(rf"{name} = (\d+);", header).group(1))
            for kind, name in (("descriptors", "MaxDescriptors"),
                               ("tree numbers", "MaxTreeNumbers"))}


def capacity_problems(root, docs):
    limits = capacity(root)
    problems, sentence = [], False
    for name, text in docs.items():
        flat = " ".join(text.split())
        quoted = [(kind, number) for kind in limits
                  for number in re.findall(rf"Too many {kind} in \S+: more than ([\d,]+)", flat)]
        quoted += [(kind, number) for kind in limits
                   for number in re.findall(rf"at most ([\d,]+) {kind}", flat)]
        found = re.search(r"Capacity: ([\d,]+) descriptors .*? and ([\d,]+) tree numbers", flat)
        if found:
            sentence = True
            quoted += [("descriptors", found.group(1)), ("tree numbers", found.group(2))]
        problems += [f"{name}: {number} {kind}, the tables hold {limits[kind]}"
                     for kind, number in quoted if int(number.replace(",", "")) != limits[kind]]
    if not sentence:
        problems.append("no document gives the capacity (\"Capacity: N descriptors ... and N "
                        "tree numbers\")")
    return problems


def report_words(root):
    """The reports' own words as app/main.cpp writes them, 'Cannot open c:\\tesk\\...', and
    the words that a report adds in brackets, ' (the incomplete file could not be removed: '.
    The out-of-memory report, of two lines, is shown apart from the reports table."""
    reports = [report for report in program_reports.read_source_tree(root).reports
               if "\n" not in report]
    words = {report.split(": ")[0] for report in reports}
    return words | {added for report in reports for added in re.findall(r" \([^()]+: ", report)}


def report_rows(root):
    """Each one-line report as the reports table shows it, REASON for what differs."""
    return [report.replace("{}", "REASON") for report in
            program_reports.read_source_tree(root).reports if "\n" not in report]


def report_problems(root, docs):
    program = report_words(root)
    rows = re.findall(r"^\| `((?:Cannot|Too many) [^`]+)`", docs["README.md"], re.MULTILINE)
    problems = [f"README.md: the reports table has no row of its own for `{row}`"
                for row in report_rows(root) if row not in rows]
    for row in rows:
        if not any(row.startswith(words) for words in program if not words.startswith(" (")):
            problems.append(f"README.md: the report `{row}` is not one the program writes")
        for suffix in re.findall(r" \([^()]+: ", row):
            if suffix not in program:
                problems.append(f"README.md: `{suffix.strip()}` is not the program's wording")
    for words in program:
        if not any(words.strip() in row for row in rows):
            problems.append(f"README.md: the reports table lacks `{words.strip()}`")
    return problems


def version_problems(root, docs):
    """The packages' names carry the project's version."""
    version = re.search(r"project\(\w+\s+VERSION\s+([\d.]+)",
                        (root / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
    package = r"(desctree[_-]([\d.]+\d)(?:_amd64\.deb|-win(?:32|64)\.zip))"
    return [f"{name}: {found} names version {named}, the project's is {version}"
            for name, text in docs.items()
            for found, named in re.findall(package, text) if named != version]


def test_command_problems(root, docs):
    lines = [line.strip() for line in (root / ".ci/run").read_text(encoding="utf-8").splitlines()
             if line.strip() and not line.lstrip().startswith("#")]
    command = lines[-1]
    quick_start = docs["README.md"].split("## Quick start", 1)[-1].split("\n## ", 1)[0]
    if f"\n    {command}\n" not in quick_start:
        return [f"README.md: the Quick start does not name .ci/run's test command `{command}`"]
    return []


PRESET_KINDS = (  # the command words before --preset, the kind of preset they name
    (r"cmake --workflow", "workflowPresets"), (r"cmake --build", "buildPresets"),
    (r"ctest", "testPresets"), (r"cmake", "configurePresets"))


def preset_problems(root, docs):
    import json
    presets = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    names = {kind: {preset["name"] for preset in presets.get(kind, [])}
             for _, kind in PRESET_KINDS}
    problems = []
    for name, text in docs.items():
        for words, preset in re.findall(r"((?:cmake|ctest)(?: --\w+)*) --preset (\S+?)[`\s]",
                                        text):
            kind = next(kind for prefix, kind in PRESET_KINDS if words.startswith(prefix))
            if preset not in names[kind]:
                problems.append(f"{name}: `{words} --preset {preset}`: no such {kind[:-7]} preset")
    return problems


def slug(heading):
    """The anchor that a Markdown heading gets: lower case, punctuation dropped, blanks as -."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(text):
    return {slug(heading) for heading in re.findall(r"^#+ (.+)$", text, re.MULTILINE)}


def link_problems(root, docs):
    problems = []
    for name, text in docs.items():
        folder = (root / name).parent
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"\w+://", target):
                continue
            path, _, anchor = target.partition("#")
            file = (folder / path).resolve() if path else root / name
            if not file.is_file():
                problems.append(f"{name}: the link {target} leads to no file")
            elif anchor and anchor not in anchors(file.read_text(encoding="utf-8")):
                problems.append(f"{name}: the link {target} leads to no heading of that file")
    return problems


def path_problems(root, docs):
    """Every file of the source tree that a document names in backticks is there."""
    problems = []
    for name, text in docs.items():
        for quoted in re.findall(r"`([^`\s]+)`", text):
            path = re.sub(r":\d+$", "", quoted)
            if (path.split("/", 1)[0] in TOP_FOLDERS and "/" in path and
                    not re.search(r"[*<>$]|\.\.\.", path) and not (root / path).exists()):
                problems.append(f"{name}: `{quoted}` is not in the source tree")
    return problems


CHECKS = (pe_flag_problems, capacity_problems, report_problems, version_problems,
          test_command_problems,
          preset_problems, link_problems, path_problems)

# The texts for users that give the figures of the 2004 edition, beside the README.
USER_TEXTS = ("README.md", "man/desctree.1.in", "packaging/windows/README.txt.in")
EDITION_2004 = re.compile(r"2004 edition (?:of MeSH )?has (.*?)[.)]")
FIGURES_2004 = re.compile(r"^([\d,]+) descriptors with tree numbers(?: and ([\d,]+) tree "
                          r"numbers)?$|^([\d,]+) tree numbers$")


def real_data(root):
    """The published 2004 tree file, beside the source tree (../shared/realdata)."""
    return root.parent / "shared" / "realdata" / "mtrees2004.bin"


def figures_of_2004(tree_file):
    """From the tree file's lines "heading;tree number": the descriptors with tree numbers
    (each heading once) and the tree numbers."""
    lines = [line for line in tree_file.read_bytes().split(b"\n") if line]
    return {"descriptors with tree numbers": len({line.rsplit(b";", 1)[0] for line in lines}),
            "tree numbers": len(lines)}


def edition_2004_problems(root, tree_file):
    """Every statement of the 2004 edition's figures, in one wording, against the tree file."""
    published = figures_of_2004(tree_file)
    problems = []
    for name in USER_TEXTS:
        text = " ".join((root / name).read_text(encoding="utf-8").split())
        for statement in EDITION_2004.findall(text):
            found = FIGURES_2004.match(statement)
            if not found:
                problems.append(f"{name}: \"2004 edition has {statement}\": not \"N descriptors "
                                f"with tree numbers\" and/or \"N tree numbers\"")
                continue
            descriptors, tree_numbers, alone = found.groups()
            for kind, number in (("descriptors with tree numbers", descriptors),
                                 ("tree numbers", tree_numbers or alone)):
                if number and int(number.replace(",", "")) != published[kind]:
                    problems.append(f"{name}: the 2004 edition has {number} {kind}, "
                                    f"{tree_file.name} {published[kind]}")
    return problems


# The files of a release, as the changelog's latest entry names them.
RELEASE_FILE = re.compile(r"\b(desctree[-_][\w.-]*\w|SHA256SUMS)\b")
SOURCE_ARCHIVE = re.compile(r"desctree-[\d.]+\.tar\.gz$")


def release_files_problems(root, dist, without_source_archive=False):
    """The changelog's latest entry names each file of the release in `dist` and no other;
    without_source_archive: `dist` was built outside a git checkout, which makes none."""
    changelog = (root / "packaging/changelog").read_text(encoding="utf-8")
    latest = re.split(r"^ -- ", changelog, maxsplit=1, flags=re.MULTILINE)[0]
    named = set(RELEASE_FILE.findall(latest))
    present = {path.name for path in dist.iterdir()}
    if without_source_archive:
        named = {name for name in named if not SOURCE_ARCHIVE.match(name)}
    return ([f"packaging/changelog: the release holds {name}, which the latest entry does not "
             f"name" for name in sorted(present - named)] +
            [f"packaging/changelog: the latest entry names {name}, which the release does not "
             f"hold" for name in sorted(named - present)])


def problems(root, dist=None):
    docs = documents(root)
    found = [problem for check in CHECKS for problem in check(root, docs)]
    if real_data(root).is_file():
        found += edition_2004_problems(root, real_data(root))
    if dist:
        found += release_files_problems(root, dist)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", nargs="?", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parents[2])
    parser.add_argument("--dist", type=pathlib.Path,
                        help="a release's folder (scripts/release.sh's build/dist)")
    args = parser.parse_args()
    found = problems(args.root, args.dist)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
