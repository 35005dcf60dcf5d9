"""The program's output as app/main.cpp writes it, read from its source: the reports, each a
template in which {} stands for what differs from run to run (the system's reason, the
program's file name, an address), and the words of a normal run.

The reading follows how main.cpp builds its texts: `+` of string literals, the named
constants (the descriptor file's path, the table's name), std::to_string of the tables'
capacity (extract/descriptor_tables.h), the Report() function, and a report to which `+=`
adds; anything else in such an expression is a part that differs, {}. The source is read as
its tokens (canonical), so that a change of its layout alone changes nothing read."""

import dataclasses
import pathlib
import re
from typing import Dict, List, Tuple

from desctree_testing import expected

_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'"}
_LITERAL = r'"(?:[^"\\\n]|\\.)*"'
_TOKEN = re.compile(rf"{_LITERAL}|'(?:[^'\\\n]|\\.)*'|\w+|::|\+=|->|&&|\|\||[=!<>]=|\S")
ADDRESS_FORMAT = "%08X"  # how the out-of-memory report writes its address


@dataclasses.dataclass
class ProgramOutput:
    reports: Tuple[str, ...]  # each report's template, without its line end, in source order
    begin: str  # what a run writes first
    end: str  # the last line of a normal run, without its line end
    unplaced: List[str]  # string literals of the source that none of these holds


def code_of(source: str) -> str:
    """C++ source without its comments and #include lines."""
    code = re.sub(r"/\*.*?\*/", "", source, flags=re.DOTALL)
    code = re.sub(r"//[^\n]*", "", code)
    return re.sub(r"^\s*#include[^\n]*", "", code, flags=re.MULTILINE)


def tokens(code: str) -> List[str]:
    """The tokens of C++ code without comments (code_of), string literals whole."""
    return _TOKEN.findall(code)


def canonical(code: str) -> str:
    """C++ code without comments (code_of) in one layout: its tokens, with a space only
    between two words."""
    text = ""
    for token in tokens(code):
        if text and (text[-1].isalnum() or text[-1] == "_") and (token[0].isalnum()
                                                                  or token[0] == "_"):
            text += " "
        text += token
    return text


def _block_end(code: str, at: int) -> int:
    """Where the block of braces that holds `at` ends."""
    depth = 0
    for token in re.finditer(rf"{_LITERAL}|[{{}}]", code[at:]):
        depth += {"{": 1, "}": -1}.get(token.group(), 0)
        if depth < 0:
            return at + token.start()
    return len(code)


def _unescaped(literal: str) -> str:
    return re.sub(r"\\(.)", lambda m: _ESCAPES[m.group(1)], literal[1:-1])


def string_literals(source: str) -> List[str]:
    """The string literals of C++ source, their escapes resolved, outside comments and
    #include lines."""
    return [_unescaped(literal) for literal in re.findall(_LITERAL, code_of(source))]


def _split(expression: str, separator: str) -> List[str]:
    """`expression` split at `separator` outside string literals and brackets."""
    parts, depth, start, at = [], 0, 0, 0
    while at < len(expression):
        char = expression[at]
        if char == '"':
            at = re.match(_LITERAL, expression[at:]).end() + at
            continue
        depth += char in "([{"
        depth -= char in ")]}"
        if char == separator and depth == 0:
            parts.append(expression[start:at])
            start = at + 1
        at += 1
    return [*parts, expression[start:]]


def _call_arguments(code: str, name: str) -> List[Tuple[int, List[str]]]:
    """Where each call of the function `name` in `code` begins, and its arguments."""
    calls = []
    for match in re.finditer(rf"(?<![\w:]){name}\(", code):
        depth, at = 1, match.end()
        while depth:
            if code[at] == '"':
                at += re.match(_LITERAL, code[at:]).end()
                continue
            depth += code[at] == "("
            depth -= code[at] == ")"
            at += 1
        calls.append((match.start(), _split(code[match.end():at - 1], ",")))
    return calls


class _Reader:
    def __init__(self, code: str, capacity: Dict[str, str]):
        self.names = {name: _unescaped(literal) for name, literal in re.findall(
            rf"constexpr std::string_view (\w+)=({_LITERAL});", code)}
        self.capacity = capacity
        definition = re.search(r"std::string Report\(([^)]*)\)\{return ([^;]*);", code)
        self.report_parameters = [re.findall(r"\w+", parameter)[-1]
                                  for parameter in definition.group(1).split(",")]
        self.report_body = definition.group(2)

    def value(self, expression: str, names: Dict[str, str] = None) -> str:
        """The text that `expression` gives, {} for each part that differs."""
        names = names if names is not None else self.names
        text = ""
        for term in (term.strip() for term in _split(expression, "+")):
            if re.fullmatch(_LITERAL, term):
                text += _unescaped(term)
            elif term in names:
                text += names[term]
            elif inner := re.fullmatch(r"std::string(?:_view)?\((.*)\)", term, re.DOTALL):
                text += self.value(inner.group(1), names)
            elif number := re.fullmatch(r"std::to_string\(\w+::(\w+)\)", term):
                text += self.capacity[number.group(1)]
            elif re.fullmatch(r"Report\(.*\)", term, re.DOTALL):
                text += self.report(_call_arguments(term, "Report")[0][1])
            else:
                text += "{}"
        return text

    def report(self, arguments: List[str]) -> str:
        values = [self.value(argument) for argument in arguments]
        return self.value(self.report_body, dict(zip(self.report_parameters, values)))


def capacity_of(tables_header: str) -> Dict[str, str]:
    """The tables' capacity constants, by name: {"MaxDescriptors": "25000", ...}."""
    return dict(re.findall(r"static constexpr std::int32_t (Max\w+)=(\d+);",
                           canonical(code_of(tables_header))))


def read_output(main_cpp: str, tables_header: str) -> ProgramOutput:
    """What app/main.cpp (its text `main_cpp`) writes; `tables_header` is the text of
    extract/descriptor_tables.h."""
    code = canonical(code_of(main_cpp))
    reader = _Reader(code, capacity_of(tables_header))
    found = []  # (where in the source, template)
    definition = code.index("std::string Report(")
    found += [(at, reader.report(arguments)) for at, arguments in _call_arguments(code, "Report")
              if at != definition + len("std::string ")]
    for variable in re.finditer(r"std::string (\w+)=([^;]*);", code):
        text = reader.value(variable.group(2)).removesuffix("\r\n")
        if text != "{}":  # built of words of its own
            found.append((variable.start(), text))
        scope = code[variable.end():_block_end(code, variable.end())]
        for added in re.finditer(rf"\b{variable.group(1)}\+=([^;]*);", scope):
            found.append((variable.end() + added.start(), text + reader.value(added.group(1))))
    reports = tuple(dict.fromkeys(text for _, text in sorted(found)))
    run = code[code.index("int main("):]
    begin = _unescaped(re.search(rf"WriteStandardOutput\(({_LITERAL})\)", run).group(1))
    end = _unescaped(re.search(rf"Finish\(({_LITERAL}),0\)", run).group(1))
    held = [*reports, begin, end, "\r\n", ADDRESS_FORMAT]  # "\r\n": the line end of each
    unplaced = [literal for literal in dict.fromkeys(string_literals(main_cpp))
                if not any(literal.removesuffix("\r\n") in text for text in held)]
    return ProgramOutput(reports, begin, end, unplaced)


def read_source_tree(root: pathlib.Path) -> ProgramOutput:
    """What the program of the source tree at `root` writes."""
    return read_output((root / "app/main.cpp").read_text(encoding="utf-8"),
                       (root / "extract/descriptor_tables.h").read_text(encoding="utf-8"))


def vocabulary_problems(output: ProgramOutput) -> List[str]:
    """Where the tests' vocabulary (expected.py) and what the program writes part."""
    vocabulary = list(expected.REPORTS.values())
    found = [f"app/main.cpp writes {report!r}, which expected.REPORTS lacks"
             for report in output.reports if report not in vocabulary]
    found += [f"expected.REPORTS has {report!r}, which app/main.cpp does not write"
              for report in vocabulary if report not in output.reports]
    found += [f"app/main.cpp writes {literal!r}, which is in no report read from it"
              for literal in output.unplaced]
    if expected.BEGIN != output.begin.encode():
        found.append(f"expected.BEGIN is {expected.BEGIN!r}, app/main.cpp writes "
                     f"{output.begin!r} first")
    if expected.NORMAL_STDOUT != expected.BEGIN + output.end.encode() + expected.LINE_END:
        found.append(f"expected.NORMAL_STDOUT is {expected.NORMAL_STDOUT!r}, app/main.cpp ends "
                     f"a normal run with {output.end!r}")
    return found
