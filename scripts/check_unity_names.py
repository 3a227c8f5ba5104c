#!/usr/bin/env python3
"""Checks that no two files of one unity batch folder define the same file-level name.

The libraries compile in unity batches of one top folder of src/ or tests/
(cmake/UnityBatches.cmake): two files of a folder that define the same name at
file scope compile while they sit in different batches and fail together the
day a new file puts them in one. A file-level name is what a .cpp file defines
outside any class or function body: a function of an unnamed namespace or a
static one, a variable or constant, a type, a using-alias or typedef, whether
in an unnamed namespace or at namespace scope. Qualified definitions
(Class::member), operators, macro calls (TEST(...)) and declarations without a
definition do not count. Files that compile alone (SKIP_UNITY_BUILD_INCLUSION
or compile definitions of their own, set in the CMake files) are out of the
batches.

The libraries follow CMakeLists.txt: src/cli/ forms narvo_cli, the other
*_gui.cpp files narvo_gui, the rest of src/ (but main.cpp) narvo_core; the
test program takes tests/**/*_test.cpp and tests/support/*.cpp.

Exit status 1 lists every name defined twice in one library and folder, with
both files, and every file the scanner cannot follow.
"""
import pathlib
import re
import sys

CLASS_KEYS = {"class", "struct", "union", "enum"}
# Words before a parenthesis that never name the function being defined.
NOT_A_NAME = {"decltype", "noexcept", "alignas", "requires", "__attribute__", "sizeof", "alignof", "throw",
              "static_assert"}
# Functions whose name a library looks up by argument type (GoogleTest's
# printer): each file's one is an overload for its own type.
OVERLOADS_BY_DESIGN = {"PrintTo"}
MACRO = re.compile(r"^[A-Z][A-Z0-9_]*$")
IDENTIFIER = re.compile(r"^[A-Za-z_]\w*$")
TOKEN = re.compile(r"""
    (?P<newline>\n)
  | (?P<space>[ \t\r\f\v]+)
  | (?P<line_comment>//[^\n]*)
  | (?P<block_comment>/\*.*?\*/)
  | (?P<raw>(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\()
  | (?P<string>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|[uUL])?'(?:[^'\\\n]|\\.)+')
  | (?P<number>\.?\d(?:[\w.]|'(?=\w)|[eEpP][+-])*)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<punct>::|->|.)
""", re.S | re.X)


class ScanError(Exception):
    pass


def tokens(text: str, keep_literals: bool = False) -> list[tuple[str, int]]:
    """The tokens of a C++ file as (text, line), without comments and preprocessor lines; literals become '""'
    (or stay as written with keep_literals)."""
    found = []
    line, at, line_start = 1, 0, True
    while at < len(text):
        if line_start:
            directive = re.match(r"[ \t]*#(?:[^\n\\]|\\.)*", text[at:], re.S)
            if directive:
                line += directive.group(0).count("\n")
                at += directive.end()
                continue
        match = TOKEN.match(text, at)
        kind, value = match.lastgroup, match.group(0)
        if kind == "raw":
            close = text.find(")" + match.group("delimiter") + '"', match.end())
            if close < 0:
                raise ScanError(f"line {line}: a raw string that never ends")
            value = text[at:close + len(match.group("delimiter")) + 2]
            kind = "string"
        line_start = kind == "newline" or (line_start and kind == "space")
        if kind in ("string", "char"):
            found.append((value if keep_literals else '""', line))
        elif kind in ("number", "word", "punct"):
            found.append((value, line))
        line += value.count("\n")
        at += len(value)
    return found


def top_level(head: list[str], wanted: str) -> list[int]:
    """The positions of `wanted` in head outside (), [], {} and <>."""
    positions, depth, angles = [], 0, 0
    for i, token in enumerate(head):
        if token == wanted and depth == 0 and angles == 0:
            positions.append(i)
        if token in "([{":
            depth += 1
        elif token in ")]}":
            depth -= 1
        elif depth == 0 and token == "<" and i > 0 and IDENTIFIER.match(head[i - 1]) and head[i - 1] != "operator":
            angles += 1
        elif depth == 0 and token == ">" and angles > 0:
            angles -= 1
    return positions


def strip_prefix(head: list[str]) -> list[str]:
    """head without leading template headers, attributes and export/inline/static-like words."""
    while head:
        if head[0] == "template" and len(head) > 1 and head[1] == "<":
            depth = 0
            for i, token in enumerate(head[1:], 1):
                depth += {"<": 1, ">": -1}.get(token, 0)
                if depth == 0:
                    break
            head = head[i + 1:]
        elif head[:2] == ["[", "["]:
            depth = 0
            for i, token in enumerate(head):
                depth += {"[": 1, "]": -1}.get(token, 0)
                if depth == 0:
                    break
            head = head[i + 1:]
        else:
            return head
    return head


def declarator_name(part: list[str]) -> str | None:
    """The name a declaration `type name [dims]` declares, from its tokens before any initializer."""
    while part and part[-1] == "]":
        depth = 0
        for i in range(len(part) - 1, -1, -1):
            depth += {"]": 1, "[": -1}.get(part[i], 0)
            if depth == 0:
                break
        part = part[:i]
    if len(part) < 2 or not IDENTIFIER.match(part[-1]) or part[-2] == "::":
        return None
    return part[-1]


def function_name(head: list[str]) -> str | None:
    """The unqualified name of the function whose definition head this is; None for members, operators, macros."""
    if "operator" in head:
        return None
    for at in top_level(head, "("):
        name = head[at - 1] if at > 0 else ""
        if not IDENTIFIER.match(name) or name in NOT_A_NAME:
            continue
        if at == 1 and MACRO.match(name):  # TEST(...) { and the like
            return None
        return None if at > 1 and head[at - 2] == "::" else name
    return None


def class_name(head: list[str]) -> str | None:
    """The name of the type a class, struct, union or enum head defines; None for anonymous or specialised ones."""
    rest = head[1:]
    if head[0] == "enum" and rest and rest[0] in ("class", "struct"):
        rest = rest[1:]
    rest = strip_prefix(rest)
    while rest and rest[0] == "alignas":
        rest = rest[rest.index(")") + 1:]
    if not rest or not IDENTIFIER.match(rest[0]) or rest[0] == "final":
        return None
    if len(rest) > 1 and rest[1] in ("<", "::"):
        return None
    return rest[0]


def split_declarators(head: list[str]) -> list[list[str]]:
    """A declaration `type a = 1, b = 2` as its declarators, the first with the type."""
    parts, start = [], 0
    for at in top_level(head, ","):
        parts.append(head[start:at])
        start = at + 1
    return parts + [head[start:]]


def statement_names(head: list[str]) -> list[str]:
    """The names a file-scope statement ending in ';' defines."""
    head = strip_prefix(head)
    if not head or head[0] in ("template", "extern", "static_assert", "friend", "namespace"):
        return []
    if head[0] == "using":
        return [head[1]] if len(head) > 2 and head[2] == "=" else []
    if head[0] == "typedef":
        name = declarator_name(head)
        return [name] if name else []
    if head[0] in CLASS_KEYS and not top_level(head, "="):
        return []
    if "concept" in head[:2]:
        return [head[head.index("concept") + 1]]
    names = []
    for index, part in enumerate(split_declarators(head)):
        equals = top_level(part, "=")
        if equals:
            part = part[:equals[0]]
        elif top_level(part, "("):
            continue
        if part and part[-1] == ")" or "operator" in part:
            continue
        name = declarator_name(["", *part] if index > 0 else part)
        if name:
            names.append(name)
    return names


def file_names(path: pathlib.Path) -> dict[str, int]:
    """Every file-level name path defines (as scope::name), with the line of its first definition.

    Functions count only where they have internal linkage (an unnamed namespace or static): one with
    external linkage defined twice fails at link already, and two of different parameters are overloads."""
    names = {}
    stack = []  # per open brace: ("namespace", name or ""), ("enum", "") or ("body", "")
    head, head_line, finished, function_body_ended = [], 0, False, False
    enumerator_next = False

    def define(name, line):
        scope = "::".join(part for kind, part in stack if kind == "namespace" and part)
        key = f"{scope}::{name}" if scope else name
        if name and key not in names:
            names[key] = line

    def at_file_scope():
        return all(kind == "namespace" for kind, _ in stack)

    for token, line in tokens(path.read_text(encoding="utf-8", errors="replace")):
        if not at_file_scope():
            if len(stack) > 1 and stack[-1][0] == "enum" and all(k == "namespace" for k, _ in stack[:-1]):
                if enumerator_next and IDENTIFIER.match(token):
                    define(token, line)
                enumerator_next = token == ","
            if token == "{":
                stack.append(("body", ""))
            elif token == "}":
                stack.pop()
                if at_file_scope() and function_body_ended:
                    head, finished = [], False
            continue
        if token == "{":
            stripped = strip_prefix(head)
            function_body_ended = False
            if finished:
                stack.append(("body", ""))
            elif stripped[:1] == ["namespace"] or stripped[:2] == ["inline", "namespace"]:
                stack.append(("namespace", "::".join(t for t in stripped if IDENTIFIER.match(t)
                                                     and t not in ("inline", "namespace"))))
                head = []
            elif stripped[:1] == ["extern"] and len(stripped) == 2:
                stack.append(("namespace", ""))
                head = []
            elif stripped and stripped[0] in CLASS_KEYS and not top_level(stripped, "="):
                define(class_name(stripped), head_line)
                plain_enum = stripped[0] == "enum" and stripped[1:2] not in (["class"], ["struct"])
                stack.append(("enum" if plain_enum else "body", ""))
                enumerator_next = True
                finished = True
            elif top_level(stripped, "="):
                for name in statement_names(stripped):
                    define(name, head_line)
                stack.append(("body", ""))
                finished = True
            elif top_level(stripped, "("):
                internal = "static" in stripped[:stripped.index("(")] or any(
                    kind == "namespace" and not part for kind, part in stack)
                name = function_name(stripped)
                if internal and name not in OVERLOADS_BY_DESIGN:
                    define(name, head_line)
                stack.append(("body", ""))
                function_body_ended = True
            else:
                define(declarator_name(stripped), head_line)
                stack.append(("body", ""))
                finished = True
            continue
        if token == "}":
            if not stack:
                raise ScanError(f"line {line}: a closing brace without an opening one")
            stack.pop()
            head, finished = [], False
            continue
        if token == ";":
            if not finished:
                for name in statement_names(head):
                    define(name, head_line)
            head, finished = [], False
            continue
        if not head:
            head_line = line
        head.append(token)
    if stack:
        raise ScanError("the file ends inside a brace")
    return names


def cmake_alone(root: pathlib.Path) -> set[pathlib.Path]:
    """The sources the CMake files let compile alone (SKIP_UNITY_BUILD_INCLUSION or COMPILE_DEFINITIONS)."""
    alone = set()
    for cmake in [root / "CMakeLists.txt", *root.glob("tests/**/CMakeLists.txt"), *root.glob("tests/**/tests.cmake")]:
        text = re.sub(r"#[^\n]*", "", cmake.read_text(encoding="utf-8"))
        for call in re.finditer(r"set_source_files_properties\s*\(([^)]*)\)", text):
            words = call.group(1).split()
            if "PROPERTIES" not in words:
                continue
            properties = words[words.index("PROPERTIES") + 1:]
            if not {"SKIP_UNITY_BUILD_INCLUSION", "COMPILE_DEFINITIONS"} & set(properties):
                continue
            for source in words[:words.index("PROPERTIES")]:
                alone.add((cmake.parent / source).resolve())
    return alone


def batch_groups(root: pathlib.Path) -> dict[tuple[str, str], list[pathlib.Path]]:
    """The batched .cpp files of each (library, top folder)."""
    groups = {}
    alone = cmake_alone(root)
    src, tests = root / "src", root / "tests"
    for path in sorted(src.rglob("*.cpp")):
        relative = path.relative_to(src)
        if len(relative.parts) == 1 or path.resolve() in alone:
            continue
        folder = relative.parts[0]
        library = "narvo_cli" if folder == "cli" else "narvo_gui" if path.name.endswith("_gui.cpp") else "narvo_core"
        groups.setdefault((library, f"src/{folder}"), []).append(path)
    for path in sorted(tests.rglob("*.cpp")):
        relative = path.relative_to(tests)
        batched = path.name.endswith("_test.cpp") or (relative.parts[0] == "support" and len(relative.parts) == 2)
        if len(relative.parts) == 1 or not batched or path.resolve() in alone:
            continue
        groups.setdefault(("narvo_tests", f"tests/{relative.parts[0]}"), []).append(path)
    return groups


def problems(root: pathlib.Path) -> list[str]:
    found = []
    for (library, folder), paths in sorted(batch_groups(root).items()):
        homes = {}
        for path in paths:
            try:
                names = file_names(path)
            except ScanError as error:
                found.append(f"{path.relative_to(root)}: the unity name check cannot follow the file ({error})")
                continue
            for name, line in names.items():
                homes.setdefault(name, []).append(f"{path.relative_to(root)}:{line}")
        for name, places in sorted(homes.items()):
            if len(places) > 1:
                found.append(f"{library}, {folder}/: '{name}' is defined in {' and '.join(places)}"
                             " (give it one home: a shared header of the folder, or a name of its own)")
    return found


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    found = problems(root)
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
