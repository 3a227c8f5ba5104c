#!/usr/bin/env python3
"""Checks that every write to standard output or standard error in src/ goes through one door.

A line the program writes to a terminal may quote a file, a path or a device's
message, and a terminal takes control bytes as commands: every write goes
through base/terminal_out (print_out, print_error, print_to, print_lines),
which escapes the arguments. This check reads every source file of src/
(comments and string literals left out) and fails on any other write to those
streams: std::cout, std::cerr, std::clog (and their wide forms), printf, puts,
putchar, perror, fmt::print and std::print in any form, any use of stdout or
stderr (fprintf, fputs, fwrite, fflush, a stream handed on), write,
write_all, fdopen or dup to file descriptor 1 or 2 (or STDOUT_FILENO,
STDERR_FILENO), dprintf to any descriptor, syscall(SYS_write, ...), the BSD
and GNU error printers (warn, warnx, err, errx, error, error_at_line and their
v forms), a child that shares the terminal (system, popen),
ImGui::LogToTTY, and a path that names the terminal or a standard stream as a
whole string ("/dev/tty", "/dev/stdout", "/dev/stderr", "/dev/fd/1",
"/proc/self/fd/1", ...; "/dev/ttyUSB0" is a serial port, not the terminal).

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
    ("platform/child_process.cpp", "::execve(plan.program", "the one child starter gives each of the child's streams as its caller names it"),
    ("platform/child_process.cpp", "posix_spawn(&pid", "the one child starter gives each of the child's streams as its caller names it"),
    ("platform/child_process.cpp", "== StdStream::Inherit", "the one child starter gives each of the child's streams as its caller names it"),
    ("update/download.cpp", "_stream = platform::StdStream::Inherit", "the installer is our own script, run as the user watches"),
    ("cli/file_associations.cpp", "tool_output ? platform::StdStream::Inherit", "the system's desktop tools answer the user who asked for their output"),
]

STREAM_OBJECTS = {"cout", "cerr", "clog", "wcout", "wcerr", "wclog"}
STREAM_FILES = {"stdout", "stderr"}
PRINTERS = {"printf", "vprintf", "puts", "putchar", "perror", "wprintf", "vwprintf", "putwchar"}
LIBRARY_PRINTERS = {"print", "println", "vprint"}  # after fmt:: or std::
DESCRIPTOR_WRITERS = {"write", "write_all", "writev", "pwrite", "fdopen", "dup", "dup2", "dup3"}
STANDARD_DESCRIPTORS = {"0", "1", "2", "STDIN_FILENO", "STDOUT_FILENO", "STDERR_FILENO"}
# Calls that print or hand the terminal on whatever they are given.
TERMINAL_CALLS = {"dprintf", "vdprintf", "warn", "warnx", "vwarn", "vwarnx", "err", "errx", "verr", "verrx", "error",
                  "error_at_line", "system", "popen", "LogToTTY", "execl", "execlp", "execle", "execv", "execvp",
                  "execvpe", "execve", "execveat", "fexecve", "posix_spawn", "posix_spawnp"}
# GNU's error(status, errnum, format, ...) and error_at_line(status, errnum,
# file, line, format, ...), told from a file's own `error(text)` by the
# position of their format string.
FORMAT_ARGUMENT = {"error": 2, "error_at_line": 4}
# What may stand before a call of a free function (so that `x.error()`,
# `SerialError error(...)` and `auto err(...)` are no calls of these).
CALL_CONTEXT = {"", ";", "{", "}", "(", ")", ",", "=", "return", "?", ":", "&&", "||", "!", "::"}
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
SYSTEM_CALL_WRITES = {"SYS_write", "SYS_writev", "SYS_pwrite64", "__NR_write", "__NR_writev"}
TERMINAL_PATHS = {"/dev/tty", "/dev/stdin", "/dev/stdout", "/dev/stderr", "/dev/console"}
# A standard stream's descriptor by path: /dev/fd/N and /proc/self/fd/N (also
# /proc/thread-self and a process id).
DESCRIPTOR_PATH = re.compile(r"/dev/fd/[0-2]|/proc/(self|thread-self|[0-9]+)/fd/[0-2]")


def argument_starts(toks: list[tuple[str, int]], open_at: int) -> list[str]:
    """The first token of each argument of the call whose "(" is at open_at."""
    starts, depth = [], 0
    for at in range(open_at, len(toks) - 1):
        token, following = toks[at][0], toks[at + 1][0]
        if token in "([{":
            depth += 1
        elif token in ")]}":
            depth -= 1
            if depth == 0:
                break
        if depth == 1 and (at == open_at or token == ",") and following != ")":
            starts.append(following)
    return starts


def literal_text(token: str) -> str | None:
    """The characters of a plain string literal token, or None for any other token."""
    if token.startswith(("u8\"", 'u"', 'U"', 'L"')):
        token = token[token.index('"'):]
    if len(token) < 2 or token[0] != '"' or token[-1] != '"':
        return None
    return token[1:-1]


def writes(text: str) -> list[tuple[int, str]]:
    """Each write to standard output or standard error in a C++ text, as (line, what)."""
    found = []
    toks = tokens(text, keep_literals=True)
    for i, (word, line) in enumerate(toks):
        before = toks[i - 1][0] if i > 0 else ""
        # The name before "::"; none for the global scope's "::name".
        qualifier = toks[i - 2][0] if i > 1 and before == "::" and IDENTIFIER.fullmatch(toks[i - 2][0]) else ""
        after = toks[i + 1][0] if i + 1 < len(toks) else ""
        first = toks[i + 2][0] if i + 2 < len(toks) else ""
        path = literal_text(word)
        if path in TERMINAL_PATHS or (path is not None and DESCRIPTOR_PATH.fullmatch(path)):
            found.append((line, word))
        elif word == "Inherit" and before == "::" and qualifier == "StdStream":
            found.append((line, "StdStream::Inherit"))
        elif word in STREAM_OBJECTS and qualifier == "std":
            found.append((line, f"std::{word}"))
        elif word in STREAM_FILES:
            found.append((line, word))
        elif word in PRINTERS and after == "(" and before not in (".", "->"):
            found.append((line, f"{word}()"))
        elif word in LIBRARY_PRINTERS and after == "(" and qualifier in ("fmt", "std"):
            found.append((line, f"{qualifier}::{word}()"))
        elif (word in TERMINAL_CALLS and after == "(" and before in CALL_CONTEXT and qualifier in ("", "std", "ImGui")
              and (word not in FORMAT_ARGUMENT
                   or literal_text(dict(enumerate(argument_starts(toks, i + 1))).get(FORMAT_ARGUMENT[word], "")) is not None)):
            found.append((line, f"{qualifier}::{word}()" if qualifier else f"{word}()"))
        elif word == "syscall" and after == "(" and before not in (".", "->") and first in SYSTEM_CALL_WRITES:
            found.append((line, f"syscall({first}, ...)"))
        elif word in DESCRIPTOR_WRITERS and after == "(" and before not in (".", "->"):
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
