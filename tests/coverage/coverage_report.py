#!/usr/bin/env python3
"""The coverage build's counters: cleared before the tests run, and read after them into the
figures of the program's own source files, in text and HTML.

usage: coverage_report.py clear --build-dir DIR --runs-dir DIR
       coverage_report.py report --build-dir DIR --runs-dir DIR --source-dir DIR
                                 --gcov GCOV --gcovr GCOVR --output DIR
                                 [--leave-out FILE]... FOLDER...

report reads every counter file (.gcda) of the build tree, and those of the runs as another
user, each of which wrote them into a directory of its own below --runs-dir, at their own
paths there. gcov reads each in its JSON form, which marks every exception-cleanup edge
("throw") wherever it stands; its text form marks them only on lines that ran. Those edges
are set aside: an exception ends no run of this program. Each source file below a FOLDER
(relative to --source-dir) gets its lines and branches added up over every object that
holds them, so that a file compiled into several programs counts once; --leave-out names
files not to count (relative to --source-dir). The output
directory gets coverage.txt (the figures per file, the lines not run and the branches not
taken), coverage.json (the same for gcovr) and index.html with a page per file (gcovr).
"""

import argparse
import collections
import dataclasses
import json
import os
import shutil
import subprocess
import sys
import tempfile
from typing import Dict, Iterator, List, Tuple


def counter_files(build_dir: str, runs_dir: str) -> Iterator[Tuple[str, str]]:
    """(counter file, the notes file that the compiler wrote beside the object) for every
    counter file of the build tree and of the runs below `runs_dir`."""
    runs_dir = os.path.abspath(runs_dir)
    for folder, subfolders, files in os.walk(build_dir):
        if os.path.abspath(folder) == runs_dir:
            subfolders.clear()
            continue
        for name in sorted(files):
            if name.endswith(".gcda"):
                path = os.path.join(folder, name)
                yield path, path[:-len(".gcda")] + ".gcno"
    if not os.path.isdir(runs_dir):
        return
    for run in sorted(os.listdir(runs_dir)):
        run_dir = os.path.join(runs_dir, run)
        for folder, _, files in os.walk(run_dir):
            for name in sorted(files):
                if name.endswith(".gcda"):
                    path = os.path.join(folder, name)
                    own_path = "/" + os.path.relpath(path, run_dir)
                    yield path, own_path[:-len(".gcda")] + ".gcno"


def clear(build_dir: str, runs_dir: str) -> None:
    for counters, _ in counter_files(build_dir, runs_dir):
        os.remove(counters)
    shutil.rmtree(runs_dir, ignore_errors=True)


def run_gcov(gcov: str, counters: str, notes: str, *options: str) -> str:
    """What gcov writes for one object's counter file and notes file with `options`."""
    with tempfile.TemporaryDirectory(prefix="desctree-gcov-") as scratch:
        # gcov finds both files by one name in one folder.
        os.symlink(os.path.abspath(counters), os.path.join(scratch, "object.gcda"))
        os.symlink(os.path.abspath(notes), os.path.join(scratch, "object.gcno"))
        result = subprocess.run([gcov, *options, "--stdout", "--object-directory", scratch,
                                 os.path.join(scratch, "object.gcda")],
                                cwd=scratch, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        raise RuntimeError(f"{gcov} on {counters}: {result.stderr.strip()}")
    return result.stdout


def json_documents(text: str) -> Iterator[dict]:
    decoder, at = json.JSONDecoder(), 0
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at == len(text):
            return
        document, at = decoder.raw_decode(text, at)
        yield document


def line_marks(text: str) -> Iterator[Tuple[str, int, str]]:
    """(source file, line number, count field) of gcov's annotated listing: a count, "-"
    for no code, "#####" for code not run, "=====" for code that only an exception reaches."""
    source = ""
    for row in text.splitlines():
        fields = row.split(":", 2)
        if len(fields) < 3 or not fields[1].strip().isdigit():
            continue  # branch and call rows, function headers, separators
        count, number = fields[0].strip(), int(fields[1])
        if number == 0:
            if fields[2].startswith("Source:"):
                source = fields[2][len("Source:"):]
            continue
        yield source, number, count


@dataclasses.dataclass
class FileCoverage:
    lines: Dict[int, int] = dataclasses.field(default_factory=collections.Counter)
    # (line, function, branch's place among that function's branches on the line): count
    branches: Dict[Tuple[int, str, int], int] = dataclasses.field(
        default_factory=collections.Counter)
    throw_edges: set = dataclasses.field(default_factory=set)
    # Whether every object that has code on the line has only exception cleanup there.
    only_cleanup: Dict[int, bool] = dataclasses.field(default_factory=dict)
    # function (demangled): [first line, calls]
    functions: Dict[str, List[int]] = dataclasses.field(default_factory=dict)

    def add(self, line: dict) -> None:
        number = line["line_number"]
        self.lines[number] += line["count"]
        for place, branch in enumerate(line["branches"]):
            key = (number, line.get("function_name", ""), place)
            if branch["throw"]:
                self.throw_edges.add(key)
            else:
                self.branches[key] += branch["count"]

    def add_function(self, function: dict) -> None:
        entry = self.functions.setdefault(function["demangled_name"],
                                          [function["start_line"], 0])
        entry[1] += function["execution_count"]

    def mark(self, number: int, count: str) -> None:
        if count != "-":
            self.only_cleanup[number] = self.only_cleanup.get(number, True) and count == "====="

    def cleanup_lines(self) -> set:
        return {number for number, cleanup in self.only_cleanup.items()
                if cleanup and not self.lines.get(number)}

    def counted_lines(self) -> Dict[int, int]:
        cleanup = self.cleanup_lines()
        return {number: count for number, count in self.lines.items() if number not in cleanup}

    def line_figures(self) -> Tuple[int, int]:
        lines = self.counted_lines()
        return sum(1 for count in lines.values() if count), len(lines)

    def branch_figures(self) -> Tuple[int, int]:
        return sum(1 for count in self.branches.values() if count), len(self.branches)

    def branches_by_line(self) -> Dict[int, List[int]]:
        by_line = collections.defaultdict(list)
        for (number, _, _), count in sorted(self.branches.items()):
            by_line[number].append(count)
        return by_line


def gather(build_dir: str, runs_dir: str, source_dir: str, folders: List[str],
           left_out: List[str], gcov: str) -> Dict[str, FileCoverage]:
    """Coverage of every source file below `folders` but those `left_out`, by its path
    relative to source_dir."""
    source_dir = os.path.realpath(source_dir)
    wanted = tuple(folder.rstrip("/") + "/" for folder in folders)
    files = collections.defaultdict(FileCoverage)

    def ours(base: str, path: str):
        relative = os.path.relpath(os.path.realpath(os.path.join(base, path)), source_dir)
        return relative if relative.startswith(wanted) and relative not in left_out else None

    for counters, notes in counter_files(build_dir, runs_dir):
        documents = list(json_documents(run_gcov(gcov, counters, notes, "--json-format",
                                                 "--branch-probabilities")))
        base = documents[0].get("current_working_directory", "") if documents else ""
        for document in documents:
            for source in document["files"]:
                if name := ours(base, source["file"]):
                    for line in source["lines"]:
                        files[name].add(line)
                    for function in source["functions"]:
                        files[name].add_function(function)
        for source, number, count in line_marks(run_gcov(gcov, counters, notes)):
            if name := ours(base, source):
                files[name].mark(number, count)
    return dict(sorted(files.items()))


def percent(covered: int, total: int) -> str:
    return f"{100.0 * covered / total:5.1f}%" if total else "    -"


def number_ranges(numbers: List[int]) -> str:
    """1, 2, 3, 7 as "1-3, 7"."""
    ranges, start = [], None
    for i, number in enumerate(numbers):
        if start is None:
            start = number
        if i + 1 == len(numbers) or numbers[i + 1] != number + 1:
            ranges.append(str(start) if start == number else f"{start}-{number}")
            start = None
    return ", ".join(ranges)


def text_report(files: Dict[str, FileCoverage], folders: List[str]) -> str:
    width = max([len(name) for name in files] + [len("total")])
    rows = [f"{'file':<{width}}  {'lines':<18}  {'branches':<18}"]
    all_lines, all_branches, edges, cleanup_lines = [0, 0], [0, 0], 0, 0
    for name, coverage in files.items():
        lines, branches = coverage.line_figures(), coverage.branch_figures()
        all_lines = [a + b for a, b in zip(all_lines, lines)]
        all_branches = [a + b for a, b in zip(all_branches, branches)]
        edges += len(coverage.throw_edges)
        cleanup_lines += len(coverage.cleanup_lines())
        rows.append(f"{name:<{width}}  {lines[0]:>5}/{lines[1]:<5} {percent(*lines)}"
                    f"  {branches[0]:>5}/{branches[1]:<5} {percent(*branches)}")
    rows.append(f"{'total':<{width}}  {all_lines[0]:>5}/{all_lines[1]:<5} {percent(*all_lines)}"
                f"  {all_branches[0]:>5}/{all_branches[1]:<5} {percent(*all_branches)}")
    header = (f"Coverage of {', '.join(folder + '/' for folder in folders)}: lines "
              f"{all_lines[0]}/{all_lines[1]}, branches {all_branches[0]}/{all_branches[1]}; "
              f"set aside as exception cleanup: {edges} edges and {cleanup_lines} lines")
    missed = ["", "Lines not run:"]
    untaken = ["", "Branches not taken (line: taken of all branches on that line):"]
    for name, coverage in files.items():
        not_run = sorted(number for number, count in coverage.counted_lines().items()
                         if count == 0)
        if not_run:
            missed.append(f"  {name}: {number_ranges(not_run)}")
        partly = [f"{number} ({sum(1 for c in counts if c)}/{len(counts)})"
                  for number, counts in coverage.branches_by_line().items() if not all(counts)]
        if partly:
            untaken.append(f"  {name}: {', '.join(partly)}")
    return "\n".join([header, ""] + rows + missed + untaken) + "\n"


def gcovr_tracefile(files: Dict[str, FileCoverage]) -> dict:
    """The coverage in the form of gcovr's own JSON output, which gcovr reads back."""
    entries = []
    for name, coverage in files.items():
        by_line = coverage.branches_by_line()
        lines = [{"line_number": number, "count": count, "gcovr/noncode": False,
                  "gcovr/excluded": False, "branches": [{"count": c, "fallthrough": False, "throw": False}
                               for c in by_line.get(number, [])]}
                 for number, count in sorted(coverage.counted_lines().items())]
        functions = [{"name": function, "lineno": first_line, "execution_count": calls}
                     for function, (first_line, calls) in sorted(coverage.functions.items())]
        entries.append({"file": name, "lines": lines, "functions": functions})
    return {"gcovr/format_version": "0.3", "files": entries}


def report(options) -> int:
    files = gather(options.build_dir, options.runs_dir, options.source_dir, options.folders,
                   options.leave_out, options.gcov)
    if not files:
        print("coverage_report: no counters; run the tests first", file=sys.stderr)
        return 1
    os.makedirs(options.output, exist_ok=True)
    text = text_report(files, options.folders)
    with open(os.path.join(options.output, "coverage.txt"), "w") as file:
        file.write(text)
    tracefile = os.path.join(options.output, "coverage.json")
    with open(tracefile, "w") as file:
        json.dump(gcovr_tracefile(files), file, indent=1)
    subprocess.run([options.gcovr, "--root", options.source_dir, "--add-tracefile", tracefile,
                    "--html-details", os.path.join(options.output, "index.html"),
                    "--html-title", "desctree coverage"], check=True)
    print(text, end="")
    print(f"\nreport: {os.path.join(options.output, 'coverage.txt')} and index.html there")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], allow_abbrev=False)
    parser.add_argument("action", choices=("clear", "report"))
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs-dir", required=True,
                        help="where runs as another user wrote their counters")
    parser.add_argument("--source-dir")
    parser.add_argument("--gcov")
    parser.add_argument("--gcovr")
    parser.add_argument("--output")
    parser.add_argument("--leave-out", action="append", default=[])
    parser.add_argument("folders", nargs="*")
    options = parser.parse_intermixed_args()
    if options.action == "clear":
        clear(options.build_dir, options.runs_dir)
        return 0
    for needed in ("source_dir", "gcov", "gcovr", "output"):
        if getattr(options, needed) is None:
            parser.error(f"report needs --{needed.replace('_', '-')}")
    if not options.folders:
        parser.error("report needs the folders to report on")
    return report(options)


if __name__ == "__main__":
    sys.exit(main())
