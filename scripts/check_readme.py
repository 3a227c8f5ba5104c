#!/usr/bin/env python3
"""The README opens with the two set-up commands, word for word, and the run
command builds the program alone, not the tests and benchmarks. What it says
of the program is checked against the sources where a sentence can be: the
window's start registers the file types, every line it quotes from
`narvo app-run` is one the runner prints, and its script examples write each
block over several lines (tests/script/readme_examples_test.cpp runs them
through the syntax check)."""
import pathlib
import re
import sys

top = pathlib.Path(__file__).resolve().parent.parent
README_COMMANDS = [
    "bash scripts/run.sh      # installs what is missing, builds, and starts Narvo (the window, on the simulator)",
    "bash scripts/test.sh     # installs what is missing, builds, and runs every test",
]

problems = []
lines = (top / "README.md").read_text(encoding="utf-8").splitlines()
try:
    first_block = lines.index("```sh")
except ValueError:
    first_block = -1
if first_block < 0 or lines[first_block + 1:first_block + 3] != README_COMMANDS:
    problems.append("README.md does not open with the two set-up commands:\n  " + "\n  ".join(README_COMMANDS))
elif any(line.strip() and not line.startswith("#") for line in lines[:first_block]):
    problems.append("README.md has text before its set-up commands")

run = (top / "scripts" / "run.sh").read_text(encoding="utf-8")
if "--target narvo" not in run or "scripts/build.sh" in run:
    problems.append("scripts/run.sh must build the target narvo alone")

readme = "\n".join(lines)

# The double-click on a project or package works once the window has started.
main = (top / "src" / "main.cpp").read_text(encoding="utf-8")
if "every start of the window registers" not in readme:
    problems.append("README.md does not say that every start of the window registers the file types")
elif main.count("refresh_file_associations_quietly") < 2:
    problems.append("README.md says every start of the window registers the file types, but src/main.cpp does not")

# Each line the README quotes from `narvo app-run` is one the runner prints.
runner = (top / "src" / "cli" / "app_runner.cpp").read_text(encoding="utf-8")
transmit = (top / "src" / "cli" / "transmit.cpp").read_text(encoding="utf-8")
formats = re.findall(r'print_line\("((?:[^"\\]|\\.)*)"', runner) + re.findall(r'print_out\("(TX [^"]*?)\\n"', transmit)
# A format of placeholders alone (a log line passed through) says nothing a quote could match.
formats = [f for f in formats if re.sub(r"\{[^}]*\}", "", f).strip()]
patterns = [re.compile(re.sub(r"\\\{[^}]*\\\}", ".+", re.escape(f))) for f in formats]
app_run = [line for line in lines if "`narvo app-run" in line]
if not app_run:
    problems.append("README.md does not say what `narvo app-run` prints")
quotes = [q for line in app_run for q in re.findall(r'\("([^"]+)"', line) + re.findall(r', "([^"]+)"', line)]
if app_run and not quotes:
    problems.append("README.md does not quote the lines `narvo app-run` prints")
for quoted in quotes:
    # A quote ending in "…" stands for any line that starts with its text.
    example = quoted.rstrip("…").rstrip()
    if not any(p.fullmatch(example) or (quoted.endswith("…") and p.match(example + " x")) for p in patterns):
        problems.append(f"README.md quotes \"{quoted}\" from `narvo app-run`, which prints no such line")

# A script block's body starts on the line after its header.
one_line_block = re.compile(r"`\s*(on|fn)\b[^`\n]*\{[^`\n]*\}")
for number, line in enumerate(lines, 1):
    if one_line_block.search(line):
        problems.append(f"README.md line {number} shows a script block on one line: its body starts on the line after its header")
if "```narvo-script" not in readme:
    problems.append("README.md shows no script example in a narvo-script block")

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
