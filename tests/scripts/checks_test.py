#!/usr/bin/env python3
"""The source checks run by the suite, checked: each one is copied into a
small tree of its own, passes on the clean tree and fails, naming the fault,
on every kind of fault planted in it."""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run_check(script: str, files: dict[str, str], helpers: tuple[str, ...] = ()) -> tuple[int, str]:
    """Runs scripts/<script> (beside the scripts it imports, `helpers`) in a
    temporary tree holding `files`; its exit status and output."""
    with tempfile.TemporaryDirectory() as top:
        tree = pathlib.Path(top)
        (tree / "scripts").mkdir()
        for name in (script, *helpers):
            shutil.copy(ROOT / "scripts" / name, tree / "scripts" / name)
        for name, text in files.items():
            path = tree / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        done = subprocess.run([sys.executable, str(tree / "scripts" / script)], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr


class LayerCheck(unittest.TestCase):
    # The real folder table, so that the drawing agrees with the graph.
    CLEAN = {
        "docs/architecture.md": (ROOT / "docs" / "architecture.md").read_text(encoding="utf-8"),
        "src/base/text.hpp": '#pragma once\n#include "platform/files.hpp"\n',
        "src/app/shell.cpp": '#include "base/text.hpp"\n#include "views/tab.hpp"\n',
        "src/views/script/tab.cpp": '#include "views/tab.hpp"\n#include "script/runtime.hpp"\n',
        # Rooms of script/ that include one way, and rooms of another folder that include each other.
        "src/script/runtime.cpp": '#include "script/runtime.hpp"\n#include "script/run.hpp"\n',
        "src/script/runtime.hpp": '#pragma once\n#include "script/run.hpp"\n',
        "src/script/run.cpp": '#include "script/run.hpp"\n',
        "src/base/a.cpp": '#include "base/b.hpp"\n',
        "src/base/b.cpp": '#include "base/a.hpp"\n',
    }
    PLANTED = [
        ("an include up the layers", {"src/base/up.hpp": '#include "dbc/database.hpp"\n'},
         "base/up.hpp includes dbc/database.hpp (base may not include dbc)"),
        ("a broken never rule", {"src/script/peek.cpp": '#include "views/tab.hpp"\n'},
         "script/peek.cpp includes views/tab.hpp, against the rule: the engines meet the window only"),
        ("a tab including another tab", {"src/views/script/other.cpp": '#include "views/transmit/model.hpp"\n'},
         "views/script/other.cpp includes views/transmit/model.hpp (a tab never includes another tab)"),
        ("a folder without a row", {"src/newfolder/x.cpp": "\n"}, "folder 'newfolder' has no row in the graph"),
        ("two script rooms that include each other",
         {"src/script/calls.cpp": '#include "script/calls.hpp"\n#include "script/values.hpp"\n',
          "src/script/values.cpp": '#include "script/values.hpp"\n#include "script/calls.hpp"\n'},
         "the rooms of script/ include one another in a circle: script/calls -> script/values -> script/calls"),
        ("a circle of three script rooms, closed by a header",
         {"src/script/a.cpp": '#include "script/b.hpp"\n', "src/script/b.cpp": '#include "script/c.hpp"\n',
          "src/script/c.hpp": '#pragma once\n#include "script/a.hpp"\n'},
         "the rooms of script/ include one another in a circle: script/a -> script/b -> script/c -> script/a"),
        ("a drawing that differs from the graph",
         {"docs/architecture.md": CLEAN["docs/architecture.md"].replace("| `base/` | platform |", "| `base/` | platform, json |")},
         "architecture.md draws base including ['json', 'platform']"),
    ]

    def test_the_clean_tree_passes(self):
        code, output = run_check("check_layers.py", self.CLEAN)
        self.assertEqual((code, output), (0, ""))

    def test_every_planted_fault_fails_the_check_and_is_named(self):
        for kind, planted, named in self.PLANTED:
            with self.subTest(kind):
                code, output = run_check("check_layers.py", {**self.CLEAN, **planted})
                self.assertEqual(code, 1, output)
                self.assertIn(named, output)


class UnityNameCheck(unittest.TestCase):
    CLEAN = {
        "CMakeLists.txt": "set_source_files_properties(src/base/alone.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n",
        "src/base/a.cpp": "namespace narvo {\nnamespace {\nint helper() { return 1; }\n}  // namespace\n}  // namespace narvo\n",
        "src/base/b.cpp": "namespace narvo {\nint Thing::helper() { return 2; }\nint shared();\n}  // namespace narvo\n",
        # The two lawful shared names: a file compiled alone, and a core file and a drawing file of one folder
        # (two libraries), each defining the helper a.cpp defines.
        "src/base/alone.cpp": "namespace narvo {\nnamespace {\nint helper() { return 3; }\n}\n}\n",
        "src/can/c.cpp": "namespace {\nint helper() { return 4; }\n}\n",
        "src/base/d_gui.cpp": "namespace narvo {\nnamespace {\nint helper() { return 5; }\n}\n}\n",
    }
    PLANTED = [
        ("an unnamed-namespace function twice", {"src/base/e.cpp": "namespace narvo {\nnamespace {\nint helper() { return 6; }\n}\n}\n"},
         "'narvo::helper' is defined in src/base/a.cpp:3 and src/base/e.cpp:3"),
        ("a static function twice", {"src/can/f.cpp": "static int helper() { return 7; }\n"},
         "'helper' is defined in src/can/c.cpp:2 and src/can/f.cpp:1"),
        ("a constant twice", {"src/base/g.cpp": "constexpr int kLimit = 1;\n", "src/base/h.cpp": "constexpr int kLimit = 2;\n"},
         "'kLimit' is defined in src/base/g.cpp:1 and src/base/h.cpp:1"),
        ("a type twice", {"src/base/i.cpp": "struct Row { int a; };\n", "src/base/j.cpp": "struct Row { int b; };\n"},
         "'Row' is defined in src/base/i.cpp:1 and src/base/j.cpp:1"),
        ("a test helper twice", {"tests/base/k_test.cpp": "namespace {\nint fixture() { return 1; }\n}\n",
                                 "tests/base/l_test.cpp": "namespace {\nint fixture() { return 2; }\n}\n"},
         "narvo_tests, tests/base/: 'fixture' is defined"),
        ("a file the scanner cannot follow", {"src/base/m.cpp": "namespace {\nint open() {\n"},
         "src/base/m.cpp: the unity name check cannot follow the file"),
    ]

    def test_the_clean_tree_passes(self):
        code, output = run_check("check_unity_names.py", self.CLEAN)
        self.assertEqual((code, output), (0, ""))

    def test_every_planted_clash_fails_the_check_and_is_named(self):
        for kind, planted, named in self.PLANTED:
            with self.subTest(kind):
                code, output = run_check("check_unity_names.py", {**self.CLEAN, **planted})
                self.assertEqual(code, 1, output)
                self.assertIn(named, output)


class TerminalWriteCheck(unittest.TestCase):
    # The allowed places as they are, writes through the door, writes to
    # other streams, and the words in comments and strings.
    ALLOWED = ("src/base/terminal_out.cpp", "src/app/window/test_switches_gui.cpp", "src/cli/line_input.cpp",
               "src/update/check_process.cpp", "src/platform/child_process.cpp", "src/update/download.cpp",
               "src/cli/file_associations.cpp")
    CLEAN = {
        **{name: (ROOT / name).read_text(encoding="utf-8") for name in ALLOWED},
        "src/views/clean.cpp": """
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
    SerialPort::open("/dev/ttyUSB0", 115200, 50);
    const char* port = "/dev/ttyACM0";  // a comment naming "/dev/tty" and dup(1)
    std::filesystem::read_symlink("/proc/self/exe");
    const int copy = ::dup(fd);
    return result.error();
    auto error = planner_error("text");
    return error("a file's own error(text)");
    std::syscall(SYS_close_range, 3, 10, 0);
    return Outcome::error("a class's own error(1, errno, \"%s\")");
    auto child = platform::spawn_process(argv, {.stdout_stream = platform::StdStream::Pipe});
    std::ifstream input("/dev/fd/3");
}
""",
    }
    PLANTED = [
        ("std::cout", 'std::cout << name << "\\n";', "std::cout"),
        ("std::cerr", "std::cerr << name;", "std::cerr"),
        ("std::clog", "std::clog << name;", "std::clog"),
        ("std::printf", 'std::printf("%s", name);', "printf()"),
        ("printf", 'printf("%s", name);', "printf()"),
        ("puts", "puts(name);", "puts()"),
        ("perror", "std::perror(name);", "perror()"),
        ("fprintf to stdout", 'std::fprintf(stdout, "%s", name);', "stdout"),
        ("fputs to stderr", "std::fputs(name, stderr);", "stderr"),
        ("fwrite to stdout", "std::fwrite(name, 1, 4, stdout);", "stdout"),
        ("fmt::print without a file", 'fmt::print("{}", name);', "fmt::print()"),
        ("fmt::print to stderr", 'fmt::print(stderr, "{}", name);', "fmt::print()"),
        ("std::print", 'std::print("{}", name);', "std::print()"),
        ("write to 1", "::write(1, name, 4);", "write(1, ...)"),
        ("write to STDERR_FILENO", "write(STDERR_FILENO, name, 4);", "write(STDERR_FILENO, ...)"),
        ("write_all to STDOUT_FILENO", "platform::write_all(STDOUT_FILENO, name);", "write_all(STDOUT_FILENO, ...)"),
        ("a stream handed on", "log_to(stderr, name);", "stderr"),
        ("fdopen of 1", 'std::FILE* out = ::fdopen(1, "w");', "fdopen(1, ...)"),
        ("the terminal by path", 'std::FILE* tty = std::fopen("/dev/tty", "w");', '"/dev/tty"'),
        ("standard output by path", 'open_for_writing("/dev/stdout");', '"/dev/stdout"'),
        ("standard output by descriptor path", 'std::ofstream out("/proc/self/fd/1");', '"/proc/self/fd/1"'),
        ("dup of 1", "const int copy = ::dup(1);", "dup(1, ...)"),
        ("dprintf", 'dprintf(descriptor, "%s", name);', "dprintf()"),
        ("syscall write", "::syscall(SYS_write, 1, name, 4);", "syscall(SYS_write, ...)"),
        ("warn", 'warn("%s", name);', "warn()"),
        ("warnx", 'warnx("%s", name);', "warnx()"),
        ("err", 'err(1, "%s", name);', "err()"),
        ("GNU error", 'error(1, errno, "%s", name);', "error()"),
        ("system", "std::system(name);", "std::system()"),
        ("popen", 'popen(name, "r");', "popen()"),
        ("ImGui::LogToTTY", "ImGui::LogToTTY();", "ImGui::LogToTTY()"),
        # The C calls as this code writes them, in the global scope.
        ("::dprintf", '::dprintf(descriptor, "%s", name);', "dprintf()"),
        ("::vdprintf", '::vdprintf(descriptor, "%s", arguments);', "vdprintf()"),
        ("::popen", '::popen(name, "r");', "popen()"),
        ("::system", "::system(name);", "system()"),
        ("::warn", '::warn("%s", name);', "warn()"),
        ("::warnx", '::warnx("%s", name);', "warnx()"),
        ("::err", '::err(1, "%s", name);', "err()"),
        ("::errx", '::errx(1, "%s", name);', "errx()"),
        ("::error", '::error(1, errno, "%s", name);', "error()"),
        ("::error_at_line", '::error_at_line(1, errno, name, 3, "%s", name);', "error_at_line()"),
        # Standard input is the terminal too, open for writing.
        ("write to 0", "::write(0, name, 4);", "write(0, ...)"),
        ("write to STDIN_FILENO", "write(STDIN_FILENO, name, 4);", "write(STDIN_FILENO, ...)"),
        ("dup of 0", "const int copy = ::dup(0);", "dup(0, ...)"),
        ("standard input by path", 'std::ofstream in("/dev/stdin");', '"/dev/stdin"'),
        ("standard input by descriptor path", 'std::ofstream in("/dev/fd/0");', '"/dev/fd/0"'),
        ("standard error by a thread's descriptor path", 'std::ofstream out("/proc/thread-self/fd/2");',
         '"/proc/thread-self/fd/2"'),
        # A child that shares the terminal.
        ("posix_spawnp", "posix_spawnp(&pid, name, nullptr, nullptr, argv, environ);", "posix_spawnp()"),
        ("::posix_spawn", "::posix_spawn(&pid, name, nullptr, nullptr, argv, environ);", "posix_spawn()"),
        ("execlp", "execlp(name, name, nullptr);", "execlp()"),
        ("::execvp", "::execvp(name, argv);", "execvp()"),
        ("a child stream inherited", "options.stdout_stream = platform::StdStream::Inherit;", "StdStream::Inherit"),
    ]

    def run_terminal_check(self, files):
        return run_check("check_terminal_writes.py", files, helpers=("check_unity_names.py",))

    def test_the_clean_tree_passes(self):
        self.assertEqual(self.run_terminal_check(self.CLEAN), (0, ""))

    def test_every_planted_write_fails_the_check_and_is_named(self):
        for kind, statement, named in self.PLANTED:
            with self.subTest(kind):
                planted = {"src/measure/planted.cpp": f"void g(const char* name) {{\n    {statement}\n}}\n"}
                code, output = self.run_terminal_check({**self.CLEAN, **planted})
                self.assertEqual(code, 1, output)
                self.assertIn(f"src/measure/planted.cpp:2: {named} writes to a standard stream", output)

    def test_an_allowed_write_that_is_gone_fails_the_check(self):
        code, output = self.run_terminal_check({**self.CLEAN, "src/update/check_process.cpp": "int main() { return 0; }\n"})
        self.assertEqual(code, 1, output)
        self.assertIn("the allowed write in src/update/check_process.cpp", output)


if __name__ == "__main__":
    unittest.main()
