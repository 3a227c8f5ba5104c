#!/usr/bin/env python3
"""Checks that every write to standard output or standard error in src/ goes through one door.

A line the program writes to a terminal may quote a file, a path or a device's
message, and a terminal takes control bytes as commands: every write goes
through base/terminal_out (print_out, print_error, print_to, print_lines),
which escapes the arguments. This check reads every source file of src/
(comments and string literals left out) and fails on any other write to those
streams: std::cout, std::cerr, std::clog (and their wide forms), printf, puts,
putchar, perror, fmt::print and std::print in any form, any use of stdout or
stderr (fprintf, fputs, fwrite, fflush, a stream handed on), and write,
write_all or dprintf to file descriptor 1 or 2 (or STDOUT_FILENO,
STDERR_FILENO).

ALLOWED names the places that may write otherwise, each with its reason; an
entry that matches nothing fails too, so the list stays short and true.

  check_terminal_writes.py [ROOT]   ROOT holds src/ (default: this checkout)

Exit status 1 lists each write found, as file:line and what it is.
"""
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_unity_names import ScanError, tokens  # noqa: E402

# (file under src/, a text of the line, why it may write so).
ALLOWED = [
    ("base/terminal_out.cpp", "", "the door itself"),
    ("app/window/test_switches_gui.cpp", "", "the test switches print what the tests read back"),
    ("cli/line_input.cpp", "edit.init(", "the line editor library draws the edit line on the terminal's streams"),
    ("update/check_process.cpp", "write_all(STDOUT_FILENO", "the update check's helper answers its parent through a pipe"),
]

STREAM_OBJECTS = {"cout", "cerr", "clog", "wcout", "wcerr", "wclog"}
STREAM_FILES = {"stdout", "stderr"}
PRINTERS = {"printf", "vprintf", "puts", "putchar", "perror", "wprintf", "vwprintf", "putwchar"}
LIBRARY_PRINTERS = {"print", "println", "vprint"}  # after fmt:: or std::
DESCRIPTOR_WRITERS = {"write", "write_all", "dprintf", "vdprintf", "writev", "pwrite"}
STANDARD_DESCRIPTORS = {"1", "2", "STDOUT_FILENO", "STDERR_FILENO"}


def writes(text: str) -> list[tuple[int, str]]:
    """Each write to standard output or standard error in a C++ text, as (line, what)."""
    found = []
    toks = tokens(text)
    for i, (word, line) in enumerate(toks):
        before = toks[i - 1][0] if i > 0 else ""
        qualifier = toks[i - 2][0] if i > 1 and before == "::" else ""
        after = toks[i + 1][0] if i + 1 < len(toks) else ""
        if word in STREAM_OBJECTS and qualifier == "std":
            found.append((line, f"std::{word}"))
        elif word in STREAM_FILES:
            found.append((line, word))
        elif word in PRINTERS and after == "(" and before not in (".", "->"):
            found.append((line, f"{word}()"))
        elif word in LIBRARY_PRINTERS and after == "(" and qualifier in ("fmt", "std"):
            found.append((line, f"{qualifier}::{word}()"))
        elif word in DESCRIPTOR_WRITERS and after == "(" and before not in (".", "->"):
            first = toks[i + 2][0] if i + 2 < len(toks) else ""
            if first == "::" and i + 3 < len(toks):
                first = toks[i + 3][0]
            if first in STANDARD_DESCRIPTORS:
                found.append((line, f"{word}({first}, ...)"))
    return found


def check(root: pathlib.Path) -> list[str]:
    problems = []
    used = set()
    src = root / "src"
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".hpp", ".h", ".cc")):
        name = path.relative_to(src).as_posix()
        text = path.read_text(encoding="utf-8", errors="replace")
        lines = text.split("\n")
        try:
            found = writes(text)
        except ScanError as error:
            problems.append(f"src/{name}: {error}")
            continue
        for line, what in found:
            allowed = [i for i, (file, part, _) in enumerate(ALLOWED) if file == name and part in lines[line - 1]]
            if allowed:
                used.update(allowed)
                continue
            problems.append(f"src/{name}:{line}: {what} writes to a standard stream past base/terminal_out "
                            "(print_out, print_error, print_lines escape what they quote)")
    for i, (file, part, why) in enumerate(ALLOWED):
        if i not in used:
            problems.append(f"the allowed write in src/{file} ({part or 'the whole file'}: {why}) is no longer there; "
                            "take it off the list")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
