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


def run_check(script: str, files: dict[str, str]) -> tuple[int, str]:
    """Runs scripts/<script> in a temporary tree holding `files`; its exit status and output."""
    with tempfile.TemporaryDirectory() as top:
        tree = pathlib.Path(top)
        (tree / "scripts").mkdir()
        shutil.copy(ROOT / "scripts" / script, tree / "scripts" / script)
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
    }
    PLANTED = [
        ("an include up the layers", {"src/base/up.hpp": '#include "dbc/database.hpp"\n'},
         "base/up.hpp includes dbc/database.hpp (base may not include dbc)"),
        ("a broken never rule", {"src/script/peek.cpp": '#include "views/tab.hpp"\n'},
         "script/peek.cpp includes views/tab.hpp, against the rule: the engines meet the window only"),
        ("a tab including another tab", {"src/views/script/other.cpp": '#include "views/transmit/model.hpp"\n'},
         "views/script/other.cpp includes views/transmit/model.hpp (a tab never includes another tab)"),
        ("a folder without a row", {"src/newfolder/x.cpp": "\n"}, "folder 'newfolder' has no row in the graph"),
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
        "src/base/alone.cpp": "namespace {\nint helper() { return 3; }\n}\n",
        "src/can/c.cpp": "namespace {\nint helper() { return 4; }\n}\n",
        "src/base/d_gui.cpp": "namespace {\nint helper() { return 5; }\n}\n",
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


if __name__ == "__main__":
    unittest.main()
