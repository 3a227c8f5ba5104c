#!/usr/bin/env python3
"""Checks the includes between the folders of src/ against the folder graph.

MAY_INCLUDE names, for each folder, the other folders its files may include
(a folder always includes its own files; src/main.cpp counts as the folder
"main").
The graph has no circle, and it keeps the NEVER rules, each named: a rule
lists folders that must not include some others, whatever the graph says.
Within views/, a tab's folder includes no other tab's folder (the shared files
at the top of views/ stay open to all). Within the folders ROOMS_ONE_WAY names,
the rooms (a file's .hpp and .cpp together) include one another one way: no
room includes, through the rooms it includes, a room that includes it. docs/architecture.md draws the same
graph as a table (rows "| `folder/` | what it may include |"); the script
checks that the drawing and the graph agree.

Exit status 1 lists every include the graph does not allow, every broken
"never" rule, every circle of rooms and every difference between the graph and
its drawing.
"""
import pathlib
import re
import sys

# What every folder above them may include: the operating-system layer, the
# small shared vocabulary and the JSON layer (which quotes a file's text
# through the vocabulary's one escaping).
FOUNDATION = {"platform", "base", "json"}

MAY_INCLUDE = {
    "platform": set(),
    "json": {"base"},
    "base": {"platform"},
    "can": FOUNDATION,
    "dbc": FOUNDATION | {"can"},
    "logfile": FOUNDATION | {"can"},
    "session": FOUNDATION | {"can"},
    "hardware": FOUNDATION | {"can"},
    "update": FOUNDATION,
    "project": FOUNDATION | {"can", "hardware", "session"},
    "series": FOUNDATION | {"can", "dbc"},
    "measure": FOUNDATION | {"can", "hardware", "series", "session"},
    "loading": FOUNDATION | {"can", "dbc", "logfile", "measure", "series", "session"},
    "transmit": FOUNDATION | {"can", "measure"},
    "command": FOUNDATION | {"can", "dbc", "hardware", "measure", "series"},
    "script": FOUNDATION | {"can", "dbc", "measure", "series", "transmit"},
    "xcp": FOUNDATION | {"can", "hardware", "measure", "series", "session"},
    "log_stream": FOUNDATION | {"can", "dbc", "loading", "logfile", "session", "transmit"},
    "plot": FOUNDATION,
    "widgets": FOUNDATION | {"dbc"},
    "app_builder": FOUNDATION | {"can", "dbc", "hardware", "measure", "script", "series", "session", "transmit"},
    "ai": FOUNDATION | {"command", "dbc", "project", "update"},
    "views": FOUNDATION | {"ai", "app_builder", "can", "command", "dbc", "hardware", "loading", "log_stream", "measure",
                           "plot", "project", "script", "series", "session", "transmit", "widgets", "xcp"},
    "ui": FOUNDATION | {"can", "dbc", "hardware", "loading", "measure", "update", "widgets"},
    "cli": FOUNDATION | {"app_builder", "can", "dbc", "hardware", "logfile", "measure", "project", "series", "transmit",
                         "views"},
    "app": FOUNDATION | {"ai", "app_builder", "can", "command", "dbc", "hardware", "loading", "log_stream", "logfile",
                         "measure", "plot", "project", "script", "series", "session", "transmit", "ui", "update", "views",
                         "widgets", "xcp"},
    "main": FOUNDATION | {"app", "cli", "ui", "update"},
}

ENGINES = {"measure", "loading", "transmit", "command", "script", "xcp", "log_stream", "app_builder", "ai"}
WINDOW = {"views", "ui", "app", "cli", "main"}

# Each rule: (name, the folders it binds, the folders they never include).
NEVER = [
    ("project/ holds the project file alone: it includes no subsystem, tab or window code",
     {"project"}, ENGINES | WINDOW | {"series", "plot", "widgets"}),
    ("the engines meet the window only through their window_link: none includes the window",
     ENGINES, WINDOW | {"plot", "widgets"}),
    ("the folders below the engines include no engine",
     {"platform", "base", "json", "can", "dbc", "logfile", "session", "hardware", "update", "series"}, ENGINES | WINDOW),
    ("tabs and window parts outside tabs stay apart: views/ and ui/ include neither each other nor app/",
     {"views", "ui"}, {"views", "ui", "app"}),
    ("the window's shell is the top: only main includes app/",
     set(MAY_INCLUDE) - {"main", "app"}, {"app"}),
    ("the command line reads no window part: cli/ includes neither app/ nor ui/",
     {"cli"}, {"app", "ui"}),
]

# The folders whose rooms include one another one way only.
ROOMS_ONE_WAY = {"script"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
DRAWN_ROW = re.compile(r"^\|\s*`([a-z_]+)(?:/|\.cpp)?`\s*\|\s*([^|]*)\|\s*$")


def tab_folder(path: str) -> str | None:
    """The tab folder of a path under views/ ("views/script/x.hpp" -> "script"); None for the shared top files."""
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "views" else None


def circles(graph: dict[str, set[str]]) -> list[str]:
    """A circle of `graph` (each node: the nodes it points to) through each
    arrow that closes one, as a path "a -> b -> a"."""
    found = []
    state = {}

    def visit(node, path):
        state[node] = "open"
        for target in sorted(graph.get(node, set())):
            if state.get(target) == "open":
                found.append(" -> ".join(path[path.index(target):] + [target]))
            elif target not in state:
                visit(target, path + [target])
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node, [node])
    return found


def graph_problems() -> list[str]:
    problems = [f"the folder graph has a circle: {circle}" for circle in circles(MAY_INCLUDE)]
    for folder, targets in MAY_INCLUDE.items():
        for target in sorted(targets - set(MAY_INCLUDE)):
            problems.append(f"{folder} may include '{target}', which is no folder of the graph")
    for name, folders, forbidden in NEVER:
        for folder in sorted(folders):
            for target in sorted(MAY_INCLUDE.get(folder, set()) & (forbidden - {folder})):
                problems.append(f"the graph lets {folder} include {target}, against the rule: {name}")
    return problems


def drawing_problems(doc: pathlib.Path) -> list[str]:
    drawn = {}
    for line in doc.read_text(encoding="utf-8").splitlines():
        row = DRAWN_ROW.match(line)
        if not row or row.group(1) not in MAY_INCLUDE:
            continue
        cell = row.group(2).strip()
        drawn[row.group(1)] = set() if cell in ("", "nothing") else {t.strip().strip("`").rstrip("/") for t in cell.split(",")}
    problems = []
    for folder in sorted(MAY_INCLUDE):
        if folder not in drawn:
            problems.append(f"{doc.name} draws no row for {folder}")
        elif drawn[folder] != MAY_INCLUDE[folder]:
            problems.append(f"{doc.name} draws {folder} including {sorted(drawn[folder])}, the graph {sorted(MAY_INCLUDE[folder])}")
    return problems


def include_problems(src: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h"):
            continue
        relative = path.relative_to(src)
        folder = "main" if len(relative.parts) == 1 else relative.parts[0]
        if folder not in MAY_INCLUDE:
            problems.append(f"{relative}: folder '{folder}' has no row in the graph of scripts/check_layers.py")
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target_folder = target.split("/")[0]
            other_tab = tab_folder(target)
            if folder == "views" and other_tab and tab_folder(relative.as_posix()) not in (None, other_tab):
                problems.append(f"{relative} includes {target} (a tab never includes another tab)")
            if "/" not in target or target_folder not in MAY_INCLUDE or target_folder == folder:
                continue
            broken = [name for name, folders, forbidden in NEVER if folder in folders and target_folder in forbidden]
            if broken:
                problems.append(f"{relative} includes {target}, against the rule: {broken[0]}")
            elif target_folder not in MAY_INCLUDE[folder]:
                problems.append(f"{relative} includes {target} ({folder} may not include {target_folder})")
    return problems


def room_problems(src: pathlib.Path) -> list[str]:
    """The circles among the rooms of each folder ROOMS_ONE_WAY names, a room
    named by its path without the file's ending ("script/run")."""
    problems = []
    for folder in sorted(ROOMS_ONE_WAY):
        rooms = {}
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h"):
                continue
            room = path.relative_to(src).with_suffix("").as_posix()
            targets = rooms.setdefault(room, set())
            for target in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
                target_room = target.rsplit(".", 1)[0]
                if target.split("/")[0] == folder and target_room != room:
                    targets.add(target_room)
        problems += [f"the rooms of {folder}/ include one another in a circle: {circle}" for circle in circles(rooms)]
    return problems


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    problems = (graph_problems() + drawing_problems(root / "docs" / "architecture.md") + include_problems(root / "src") +
                room_problems(root / "src"))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
