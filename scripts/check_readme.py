#!/usr/bin/env python3
"""The README opens with the two set-up commands, word for word, and the run
command builds the program alone, not the tests and benchmarks."""
import pathlib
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

for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
