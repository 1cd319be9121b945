#!/usr/bin/env python3
"""The room scripting reference, docs/scripting.md, made from the binding
tables themselves: every `stack.DefMethod(&Class::Member, "Name");` line of
a class's RegisterMethods, the member's C++ declaration (for its arguments
and result) and the comment at the end of that line (for what it does).

A binding line without a comment, a member whose declaration cannot be
found, or a member that reads the Lua stack itself (`LuaStack&`) without a
"(arguments)" at the start of its comment stops the tool with a message
naming the line, so a new binding cannot land undocumented.

  python3 tools/scriptref.py          writes docs/scripting.md
  python3 tools/scriptref.py --check  fails when docs/scripting.md differs
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "docs", "scripting.md")

# (how scripts reach it, C++ class, binding file, headers declaring it)
TABLES = [
    ("scene", "tScene", "game/world/wrap_scene.cpp", ["game/world/scene.h"]),
    ("actor", "tGirl", "game/world/wrap_actors.cpp", ["game/world/girl.h"]),
]

INTRO = {
    "scene": "The room's scene, the global `scene` of a room script: "
             "`scene:ChainTo(\"shed\")`.",
    "actor": "An actor's table: the `self` of its `command` and handlers, "
             "`scene.<name>`, or what `scene:Spawn` returns: "
             "`self:WalkToXY({x = 300, y = 600})`.",
}

BINDING = re.compile(r'^stack\.DefMethod\(&(\w+)::(\w+),\s*"(\w+)"\);$')

# C++ parameter and result types as a script sees them (luaconvert.h).
TYPES = [
    (r"^(const\s+)?str\s*&?$", "string"),
    (r"^(const\s+)?TVec2\s*&?$", "point `{x, y}`"),
    (r"^(const\s+)?TColor\s*&?$", "colour `{r, g, b, a}`"),
    (r"^(const\s+)?TRect\s*&?$", "rectangle `{x, y, w, h}`"),
    (r"^(const\s+)?tSaySpec\s*&?$", "say style table"),
    (r"^tGirl\s*\*$", "actor"),
    (r"^tMesh\s*\*$", "mesh or nil"),
    (r"^bool$", "boolean"),
    (r"^(int|unsigned|float|double|MODE|DIR|DEPTH)$", "number"),
]


class RefError(Exception):
    pass


def lua_type(cpp, where):
    cpp = " ".join(cpp.split())
    for pattern, name in TYPES:
        if re.match(pattern, cpp):
            return name
    raise RefError(f"{where}: no script type for the C++ type '{cpp}' (add it to TYPES in tools/scriptref.py)")


def split_params(text):
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch in "<([{":
            depth += 1
        elif ch in ">)]}":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur)
    return [p.split("=")[0].strip() for p in parts]


def find_declaration(member, headers):
    """(result type, [(type, name)]) of the member's declaration."""
    decl = re.compile(r"^\s*(?:virtual\s+|static\s+|inline\s+)*([\w:<>\s\*&]+?)\s*\b" + member +
                      r"\s*\(([^)]*)\)")
    for header in headers:
        for line in open(os.path.join(ROOT, header), encoding="utf-8"):
            m = decl.match(line)
            if not m or m.group(1).strip() in ("return", "else"):
                continue
            params = []
            for p in split_params(m.group(2)):
                pm = re.match(r"^(.*?)(\w+)$", p)
                if not pm:
                    raise RefError(f"{header}: cannot read the parameter '{p}' of {member}")
                params.append((pm.group(1).strip(), pm.group(2)))
            return m.group(1).strip(), params
    return None


def read_table(name, cls, binding, headers):
    path = os.path.join(ROOT, binding)
    text = open(path, encoding="utf-8").read().splitlines()
    start = next((i for i, l in enumerate(text) if re.match(rf"void {cls}::RegisterMethods\(LuaStack& stack\)", l)),
                 None)
    if start is None:
        raise RefError(f"{binding}: no {cls}::RegisterMethods")
    rows = []
    comment_lines = []
    for i in range(start + 1, len(text)):
        line = text[i].strip()
        if line == "}":
            break
        if line.startswith("//"):
            comment_lines.append(line[2:].strip())
            continue
        if not line or line.startswith("{"):
            comment_lines = []
            continue
        where = f"{binding}:{i + 1}"
        m = BINDING.search(line)
        if not m:
            raise RefError(f"{where}: not a binding line the reference can read: {line}")
        owner, member, lua_name = m.groups()
        comment, comment_lines = " ".join(comment_lines), []
        if owner != cls:
            raise RefError(f"{where}: {owner}::{member} in the table of {cls}")
        if not comment:
            raise RefError(f"{where}: the binding of {lua_name} has no comment above it saying what it does")
        comment = comment.strip()
        decl = find_declaration(member, headers)
        if decl is None:
            raise RefError(f"{where}: no declaration of {cls}::{member} in {', '.join(headers)}")
        result, params = decl
        args = ""
        if comment.startswith("("):
            close = comment.find(")")
            if close < 0:
                raise RefError(f"{where}: the comment's '(arguments)' is not closed")
            args = comment[1:close].strip()
            comment = comment[close + 1:].strip()
            returns = ""
            if comment.startswith("->"):
                returns, _, comment = comment[2:].partition(":")
                returns = returns.strip()
                comment = comment.strip()
        elif params and params[0][0].replace("&", "").strip() == "LuaStack":
            raise RefError(f"{where}: {lua_name} reads the Lua stack itself: start its comment with "
                           "'(arguments) -> result:'")
        else:
            args = ", ".join(f"{pname}: {lua_type(ptype, where)}" for ptype, pname in params)
            returns = "" if result == "void" else lua_type(result, where)
        if not comment:
            raise RefError(f"{where}: the comment of {lua_name} says nothing about what it does")
        rows.append((lua_name, args, returns, comment[0].upper() + comment[1:]))
    if not rows:
        raise RefError(f"{binding}: {cls}::RegisterMethods binds nothing")
    return rows


def render():
    out = ["# Room scripting reference", "",
           "Every method a room script can call on the scene and on an actor, in the order they are bound.",
           "Made by `tools/scriptref.py` from the binding tables (`game/world/wrap_scene.cpp`,",
           "`game/world/wrap_actors.cpp`): the arguments from each method's C++ declaration, the text from the",
           "comment above its binding line. The test command fails when this file differs from what the tool",
           "makes; after changing a binding, run `python3 tools/scriptref.py`. Do not edit it by hand.", "",
           "Arguments convert as Lua values do: a missing argument reads as nil, a number where a string is",
           "wanted as that number's text; points, colours and rectangles are tables (`{x = 1, y = 2}`,",
           "`{r = 1, g = 1, b = 1, a = 1}`, `{x = 0, y = 0, w = 10, h = 10}`), missing fields read as 0",
           "(colours: 1). A method called on a table whose object is gone does nothing.", ""]
    for name, cls, binding, headers in TABLES:
        rows = read_table(name, cls, binding, headers)
        out += [f"## {name} ({len(rows)} methods)", "", INTRO[name], "",
                "| method | arguments | returns | what it does |", "|---|---|---|---|"]
        for lua_name, args, returns, text in rows:
            out.append(f"| `{name}:{lua_name}` | {args or '—'} | {returns or '—'} | {text} |")
        out.append("")
    return "\n".join(out) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    try:
        text = render()
    except RefError as error:
        print(f"scriptref: {error}", file=sys.stderr)
        return 1
    if check:
        current = open(OUT, encoding="utf-8").read() if os.path.exists(OUT) else ""
        if current != text:
            print("scriptref: docs/scripting.md is not what the binding tables say; run python3 tools/scriptref.py",
                  file=sys.stderr)
            return 1
        print("scriptref: docs/scripting.md matches the binding tables")
        return 0
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    print(f"scriptref: wrote {os.path.relpath(OUT, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
