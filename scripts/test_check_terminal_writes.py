#!/usr/bin/env python3
"""Plants writes to the standard streams in a temporary tree and sees check_terminal_writes.py fail on each.

Each planted file holds one write past the door; the check must name its file
and line. A tree with only writes through the door, writes to other streams,
and the words in comments or strings passes; so does the real tree's
allow-list copied over, and an allow-list entry with nothing left to allow fails.
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_terminal_writes.py"

PLANTED = {
    "std::cout": 'std::cout << name << "\\n";',
    "std::cerr": "std::cerr << name;",
    "std::clog": "std::clog << name;",
    "printf": 'std::printf("%s\\n", name);',
    "bare printf": 'printf("%s\\n", name);',
    "puts": "puts(name);",
    "perror": "std::perror(name);",
    "fprintf to stdout": 'std::fprintf(stdout, "%s", name);',
    "fputs to stderr": "std::fputs(name, stderr);",
    "fwrite to stdout": "std::fwrite(name, 1, 4, stdout);",
    "fmt::print without a file": 'fmt::print("{}\\n", name);',
    "fmt::print to stderr": 'fmt::print(stderr, "{}", name);',
    "std::print": 'std::print("{}", name);',
    "write to 1": "::write(1, name, 4);",
    "write to STDERR_FILENO": "write(STDERR_FILENO, name, 4);",
    "write_all to STDOUT_FILENO": "platform::write_all(STDOUT_FILENO, name);",
    "a stream handed on": "log_to(stderr, name);",
}

CLEAN = '''
// std::cout, printf("x") and stderr named in a comment
void f(const char* name, int fd, std::FILE* file) {
    print_out("{}\\n", name);
    print_error("{}", name);
    const char* text = "std::cout << stderr; printf(";
    std::fprintf(file, "%s", name);
    ::write(fd, name, 4);
    std::snprintf(nullptr, 0, "%s", name);
    options.stdout_stream = StdStream::Pipe;
    object.printf(name);
    fmt::format_to(out, "{}", name);
}
'''


def run(root: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def tree_with(files: dict[str, str]) -> pathlib.Path:
    root = pathlib.Path(tempfile.mkdtemp(prefix="terminal_writes_"))
    # The allowed places exist in every tree, so that the list holds.
    real = HERE.parent / "src"
    for name in ("base/terminal_out.cpp", "app/window/test_switches_gui.cpp", "cli/line_input.cpp", "update/check_process.cpp"):
        (root / "src" / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(real / name, root / "src" / name)
    for name, text in files.items():
        (root / "src" / name).parent.mkdir(parents=True, exist_ok=True)
        (root / "src" / name).write_text(text, encoding="utf-8")
    return root


def main() -> int:
    failures = []
    clean = tree_with({"views/clean.cpp": CLEAN})
    result = run(clean)
    if result.returncode != 0:
        failures.append(f"a tree with only writes through the door failed:\n{result.stdout}")
    shutil.rmtree(clean)
    for what, statement in PLANTED.items():
        root = tree_with({"views/clean.cpp": CLEAN, "measure/planted.cpp": f"void g(const char* name) {{\n    {statement}\n}}\n"})
        result = run(root)
        if result.returncode != 1 or "src/measure/planted.cpp:2:" not in result.stdout:
            failures.append(f"{what} ({statement}) was not found: exit {result.returncode}\n{result.stdout}")
        shutil.rmtree(root)
    # An allowed place whose write is gone fails the check.
    root = tree_with({})
    (root / "src" / "update" / "check_process.cpp").write_text("int main() { return 0; }\n", encoding="utf-8")
    result = run(root)
    if result.returncode != 1 or "no longer there" not in result.stdout:
        failures.append(f"a stale allow-list entry passed: exit {result.returncode}\n{result.stdout}")
    shutil.rmtree(root)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
