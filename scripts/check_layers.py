#!/usr/bin/env python3
"""Checks that includes between the folders of src/ point down the layers only.

platform <- base, json <- can <- dbc, logfile, session, hardware, update <- project <- series <- measure
<- loading, transmit, command <- script, xcp, log_stream <- plot <- widgets <- app_builder
<- ai <- views, ui <- cli <- app <- main. A folder may include its own files and any
lower layer; folders on one layer may not include each other. A tab's folder under views/ includes no
other tab's folder (the shared files at the top of views/ stay open to all).
Exit status 1 lists every include that points the wrong way.
"""
import pathlib
import re
import sys

LAYERS = [
    ["platform"],
    ["base", "json"],
    ["can"],
    ["dbc", "logfile", "session", "hardware", "update"],
    ["project"],
    ["series"],
    ["measure"],
    ["loading", "transmit", "command"],
    ["script", "xcp", "log_stream"],
    ["plot"],
    ["widgets"],
    ["app_builder"],
    ["ai"],
    ["views", "ui"],
    ["cli"],
    ["app"],
]

RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def tab_folder(path: str) -> str | None:
    """The tab folder of a path under views/ ("views/script/x.hpp" -> "script"); None for the shared top files."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "views" else None


def main() -> int:
    src = pathlib.Path(__file__).resolve().parent.parent / "src"
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h") or path.name == "main.cpp" and path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in RANK:
            problems.append(f"{path.relative_to(src)}: folder '{folder}' has no layer in scripts/check_layers.py")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target_folder = target.split("/")[0]
            other_tab = tab_folder(target)
            if folder == "views" and other_tab and tab_folder(path.relative_to(src).as_posix()) not in (None, other_tab):
                problems.append(f"{path.relative_to(src)} includes {target} (a tab may not depend on another tab)")
            if target_folder not in RANK or target_folder == folder:
                continue
            if RANK[target_folder] >= RANK[folder]:
                problems.append(f"{path.relative_to(src)} includes {target} ({folder} may not depend on {target_folder})")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
