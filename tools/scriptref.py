#!/usr/bin/env python3
"""The room scripting reference, docs/scripting.md, made from the binding
code itself: every method of the class tables a room's Lua state gets and
every global function it gets, in the order they are bound, with the
arguments and result from each function's C++ declaration and the text from
the comment above its binding line.

The tool reads whole function bodies (braces, strings and comments matched
to their ends) and splits them into statements. In a body it reads, every
statement is one of:
  - a binding: `stack.DefMethod(&Class::Member, "Name")` (or with a
    `static_cast` to one overload), `DefPhysicsMethod(stack, &Native,
    "Name")`, `stack.RegisterFunction(&Function, "Name")`;
  - a call handing `stack` (or the state `L`) to a function this tool knows: one it reads in
    turn (FOLLOW), the class tables (each class of CLASSES), or one that
    binds nothing (NOT_BINDINGS, with the reason);
  - code that neither binds nor hands `stack` or `L` on.
Anything else (a binding in a form it cannot read, `stack` handed to a
function it does not know, a closure pushed by hand, a class with a
RegisterMethods that CLASSES does not list, a binding without a comment, a
declaration it cannot find) stops the tool with a message naming the file
and line, so that no binding can drop out of the reference unseen.

Before the tree, a self-test reads a small fixture tree (FIXTURE_GOOD)
whole and checks that each form of FIXTURE_BAD stops the tool.

  python3 tools/scriptref.py          writes docs/scripting.md
  python3 tools/scriptref.py --check  fails when docs/scripting.md differs
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "docs", "scripting.md")

# The class tables, in the reference's order: (name in the reference, C++
# class, binding file, headers declaring the class, how a script reaches one).
CLASSES = [
    ("scene", "tScene", "game/world/wrap_scene.cpp", ["game/world/scene.h"],
     "The room's scene, the global `scene` of a room script: `scene:ChainTo(\"shed\")`."),
    ("actor", "tGirl", "game/world/wrap_actors.cpp", ["game/world/girl.h"],
     "An actor's table: the `self` of its `command` and handlers, `scene.<name>`, or what `scene:Spawn` "
     "returns: `self:WalkToXY({x = 300, y = 600})`."),
    ("bag", "tInventory", "game/world/wrap_inventory.cpp", ["game/world/inventory.h"],
     "An inventory bag, the global of the bag's name (`BAG_INV`, the strip along the bottom): "
     "`BAG_INV:CheckInventory(\"lantern\")`."),
    ("game", "tGamestate", "game/world/wrap_gamestate.cpp", ["game/world/gamestate.h"],
     "The game state, the global `game`: flags, strings and numbers kept in the saved game, the item in "
     "use, medals: `game:Set(\"door_opened\", 1)`."),
    ("mesh", "tMesh", "game/world/wrap_mesh.cpp", ["game/world/mesh.h"],
     "A walk mesh or click zone, as `actor:GetZone()` returns it: `zone:VertExists(\"walkto\")`."),
    ("sfx", "tSFXManager", "game/framework/wrap_sfxmanager.cpp", ["game/framework/sfxmanager.h"],
     "The game's audio manager, the global `sfx` (also `tSFXManager`): `sfx:PlaySFX(\"audio/sfx/drop_item\", "
     "false)`."),
    ("physics", "tBox2dScene", "game/world/wrap_box2d.cpp", ["game/world/box2dscene.h"],
     "A physics world, as `GenerateBox2d()` makes it (ended with `DumpBox2d`). A physics method called "
     "on an object that is gone does nothing but write a log line."),
    ("body", "tBox2dBody", "game/world/wrap_box2d.cpp", ["game/world/box2dscene.h"],
     "A body of a physics world, as `physics:GenerateBody` makes it."),
    ("joint", "tBox2dJoint", "game/world/wrap_box2d.cpp", ["game/world/box2dscene.h"],
     "A joint of a physics world, as `physics:GenerateMouseJoint` or `physics:GenerateFrictionJoint` "
     "makes it."),
]

# Where a room's Lua state gets its globals: the function is read, and the
# functions it hands `stack` to in turn (FOLLOW).
ROOT_FUNCTION = ("tScene::RegisterRoomGlobals", "game/world/wrap_scene.cpp")

# Functions a read body hands `stack` to that are read in turn: name as
# called -> (definition's qualified name, file).
FOLLOW = {
    "RegisterDrawingGlobals": ("tScene::RegisterDrawingGlobals", "game/world/wrap_scenecamera.cpp"),
    "RegisterLuaGlobals": ("tGamestate::RegisterLuaGlobals", "game/world/gamestate.cpp"),
    "RegisterPhysicsLua": ("RegisterPhysicsLua", "game/world/wrap_box2d.cpp"),
    "RegisterHUDGlobals": ("RegisterHUDGlobals", "game/framework/wrap_gamewindow.cpp"),
    "RegisterRandomGlobals": ("RegisterRandomGlobals", "game/framework/gameenums.cpp"),
    "RegisterMetricsFunctions": ("RegisterMetricsFunctions", "game/framework/wrap_playmetrics.cpp"),
}
# The call that makes every class table (each class's RegisterMethods).
CLASS_TABLES = "RegisterClassTables"
# Functions a read body hands `stack` to that bind no function, and why.
NOT_BINDINGS = {
    "ExportGameEnumerations": "the enumeration tables (numbers, no functions)",
    "PushNewLuaObject": "pushes the scene's own table",
    "LuaOpenLibrary": "opens one of Lua's own libraries",
}

CALL_MARKS = ("DefMethod", "RegisterFunction", "DefPhysicsMethod", "PushCClosure", "pushcclosure",
              "pushcfunction", "lua_register", "luaL_register", "luaL_openlib", "SetGlobalFunction")

# C++ parameter and result types as a script sees them (luaconvert.h).
TYPES = [
    (r"^(const\s+)?str\s*&?$", "string"),
    (r"^const\s+char\s*\*$", "string"),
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


def read(path):
    full = os.path.join(ROOT, path)
    if not os.path.exists(full):
        raise RefError(f"{path}: no such file")
    return open(full, encoding="utf-8").read()


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def skip_literal(text, i):
    """The index after the string or character literal starting at i."""
    quote = text[i]
    j = i + 1
    while j < len(text):
        if text[j] == "\\":
            j += 2
            continue
        if text[j] == quote:
            return j + 1
        if text[j] == "\n":
            break
        j += 1
    raise RefError(f"unclosed literal at offset {i}")


def function_body(path, qualified):
    """(text of the file, offset of the body's first character, offset of its
    closing brace) of the definition `void <qualified>(LuaStack& <name>)` (or
    `void <qualified>()`)."""
    text = read(path)
    head = re.compile(r"^void\s+" + re.escape(qualified) + r"\s*\(\s*(?:LuaStack\s*&\s*\w+\s*)?\)\s*\{", re.M)
    found = list(head.finditer(text))
    if len(found) != 1:
        raise RefError(f"{path}: {'no' if not found else 'more than one'} definition of "
                       f"void {qualified}(LuaStack&)")
    start = found[0].end()
    depth, i = 1, start
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                break
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise RefError(f"{path}:{line_of(text, i)}: unclosed comment")
            i = end + 2
            continue
        if c in "\"'":
            try:
                i = skip_literal(text, i)
            except RefError:
                raise RefError(f"{path}:{line_of(text, i)}: unclosed literal")
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return text, start, i
        i += 1
    raise RefError(f"{path}: the body of {qualified} has no end")


def statements(path, text, start, end):
    """[(line, comment above it, statement text)] of the body text[start:end]:
    statements end at a ';' or a block's closing brace outside any bracket."""
    out, comments, cur, cur_line, depth, i = [], [], "", None, 0, start
    while i < end:
        c = text[i]
        if text.startswith("//", i):
            stop = text.find("\n", i)
            stop = end if stop < 0 or stop > end else stop
            comments.append(text[i + 2:stop].strip())
            i = stop
            continue
        if text.startswith("/*", i):
            stop = text.find("*/", i + 2)
            comments.append(" ".join(text[i + 2:stop].split()))
            i = stop + 2
            continue
        if c in "\"'":
            stop = skip_literal(text, i)
            cur += text[i:stop]
            i = stop
            continue
        if c == "\n" and not cur.strip() and text[i + 1:end].split("\n", 1)[0].strip() == "":
            # A blank line: the comments above it belong to no statement.
            comments = []
        if not c.isspace() and cur_line is None:
            cur_line = line_of(text, i)
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth < 0:
                raise RefError(f"{path}:{line_of(text, i)}: a bracket closes that never opened")
        cur += c
        if depth == 0 and (c == ";" or c == "}"):
            out.append((cur_line, " ".join(comments), " ".join(cur.split())))
            comments, cur, cur_line = [], "", None
        i += 1
    if cur.strip():
        raise RefError(f"{path}:{cur_line}: a statement without its end: {' '.join(cur.split())}")
    return out


DEF_METHOD = re.compile(r'^stack\.DefMethod\(\s*(?:static_cast<\s*([^()]+?)\s*\(\s*(\w+)::\*\s*\)\s*\(([^()]*)\)'
                        r'\s*>\s*\(\s*&(\w+)::(\w+)\s*\)|&(\w+)::(\w+))\s*,\s*"(\w+)"\s*\);$')
PHYSICS = re.compile(r'^DefPhysicsMethod\(\s*stack\s*,\s*&(\w+)\s*,\s*"(\w+)"\s*\);$')
FUNCTION = re.compile(r'^stack\.RegisterFunction\(\s*&((?:\w+::)*\w+)\s*,\s*"(\w+)"\s*\);$')
# A call that hands the Lua stack (or its state, `L`) to a function.
HANDS_ON = re.compile(r"(?:^|\W)((?:\w+::)*(\w+))\s*\(([^()]*,\s*)?(?:stack|L)\s*[,)]")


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


def read_params(text, where, what):
    params = []
    for p in split_params(text):
        if p == "void":
            continue
        pm = re.match(r"^(.*?)(\w+)$", p)
        if not pm or not pm.group(1).strip():
            raise RefError(f"{where}: cannot read the parameter '{p}' of {what}")
        params.append((pm.group(1).strip(), pm.group(2)))
    return params


def find_declaration(name, files, where):
    """(result type, [(type, name)]) of the first declaration of the function
    or member `name` in the files."""
    decl = re.compile(r"^[ \t]*(?:virtual\s+|static\s+|inline\s+|friend\s+)*([\w:<>\t \*&]+?)\s*(?<![\w:])" +
                      re.escape(name) + r"\s*\(([^)]*)\)", re.M)
    for path in files:
        for m in decl.finditer(read(path)):
            result = m.group(1).strip()
            if result in ("return", "else") or result.endswith("::"):
                continue
            return result, read_params(m.group(2), where, name)
    raise RefError(f"{where}: no declaration of {name} in {', '.join(files)}")


def includes(path):
    """The project headers the file includes, in its order."""
    return [h for h in re.findall(r'^#include\s+"([^"]+)"', read(path), re.M) if os.path.exists(os.path.join(ROOT, h))]


def describe(where, lua_name, comment, result, params):
    """(arguments, returns, text) of a binding from its comment and its
    declaration."""
    if not comment:
        raise RefError(f"{where}: the binding of {lua_name} has no comment above it saying what it does")
    returns = ""
    if comment.startswith("("):
        close = comment.find(")")
        if close < 0:
            raise RefError(f"{where}: the comment's '(arguments)' is not closed")
        args = comment[1:close].strip()
        comment = comment[close + 1:].strip()
        if comment.startswith("->"):
            returns, colon, comment = comment[2:].partition(":")
            if not colon:
                raise RefError(f"{where}: the comment's '-> result' ends without a ':'")
            returns = returns.strip()
            comment = comment.strip()
        elif comment.startswith(":"):
            comment = comment[1:].strip()
    elif params and params[0][0].replace("&", "").strip() == "LuaStack":
        raise RefError(f"{where}: {lua_name} reads the Lua stack itself: start its comment with "
                       "'(arguments) -> result:'")
    else:
        args = ", ".join(f"{pname}: {lua_type(ptype, where)}" for ptype, pname in params)
        returns = "" if result == "void" else lua_type(result, where)
    if not comment:
        raise RefError(f"{where}: the comment of {lua_name} says nothing about what it does")
    return args, returns, comment[0].upper() + comment[1:]


def read_class(cls, binding, headers, globals_out):
    """The rows of a class table; the global functions its registration
    binds too go to globals_out."""
    text, start, end = function_body(binding, f"{cls}::RegisterMethods")
    rows = []
    for line, comment, stmt in statements(binding, text, start, end):
        where = f"{binding}:{line}"
        m = DEF_METHOD.match(stmt)
        if m:
            cast_result, cast_owner, cast_params, cast_cls, cast_member, owner, member, lua_name = m.groups()
            if cast_cls:
                owner, member = cast_cls, cast_member
                if cast_owner != owner:
                    raise RefError(f"{where}: the cast names {cast_owner}, the member {owner}")
                decl = (cast_result.strip(), read_params(cast_params, where, member))
            else:
                decl = None
            if owner != cls:
                raise RefError(f"{where}: {owner}::{member} in the table of {cls}")
            if decl is None:
                decl = find_declaration(member, headers, where)
            rows.append((lua_name,) + describe(where, lua_name, comment, *decl))
            continue
        m = PHYSICS.match(stmt)
        if m:
            native, lua_name = m.groups()
            decl = find_declaration(native, [binding], where)
            rows.append((lua_name,) + describe(where, lua_name, comment, *decl))
            continue
        m = FUNCTION.match(stmt)
        if m:
            globals_out.append(read_function(where, binding, m.group(1), m.group(2), comment))
            continue
        refuse_unknown(where, stmt)
    if not rows:
        raise RefError(f"{binding}: {cls}::RegisterMethods binds nothing")
    return rows


def read_function(where, binding, cpp_name, lua_name, comment):
    name = cpp_name.split("::")[-1]
    files = [binding] + includes(binding)
    decl = find_declaration(name, files, where)
    return (lua_name,) + describe(where, lua_name, comment, *decl)


def refuse_unknown(where, stmt):
    """Fails on a statement that binds or hands `stack` on in a way this tool
    does not know; plain code passes."""
    for mark in CALL_MARKS:
        if mark in stmt:
            raise RefError(f"{where}: a binding the reference cannot read: {stmt}")
    m = HANDS_ON.search(stmt)
    if m:
        raise RefError(f"{where}: hands the Lua stack to {m.group(1)}, which the reference does not know: add it "
                       f"to FOLLOW or NOT_BINDINGS in tools/scriptref.py ({stmt})")


def read_globals(qualified, path, globals_out, seen):
    """Walks a global registration: its bindings to globals_out, the
    functions it hands `stack` to in turn. True when it makes the class
    tables."""
    if qualified in seen:
        return False
    seen.add(qualified)
    tables = False
    text, start, end = function_body(path, qualified)
    for line, comment, stmt in statements(path, text, start, end):
        where = f"{path}:{line}"
        m = FUNCTION.match(stmt)
        if m:
            globals_out.append(read_function(where, path, m.group(1), m.group(2), comment))
            continue
        calls = [c for c in HANDS_ON.finditer(stmt)]
        if len(calls) == 1 and not any(mark in stmt for mark in CALL_MARKS):
            called = calls[0].group(2)
            if called in FOLLOW:
                tables |= read_globals(*FOLLOW[called], globals_out, seen)
                continue
            if called == CLASS_TABLES:
                tables = True
                continue
            if called in NOT_BINDINGS:
                continue
        refuse_unknown(where, stmt)
    return tables


def every_class_with_methods():
    """Every `X::RegisterMethods(LuaStack&)` defined in game/ and core/."""
    found = set()
    for top in ("game", "core"):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                if f.endswith(".cpp"):
                    text = open(os.path.join(folder, f), encoding="utf-8").read()
                    found |= set(re.findall(r"^void\s+(\w+)::RegisterMethods\s*\(\s*LuaStack\s*&", text, re.M))
    return found


def render():
    known = {cls for _, cls, _, _, _ in CLASSES}
    unknown = sorted(every_class_with_methods() - known)
    if unknown:
        raise RefError(f"classes with Lua methods that the reference does not list: {', '.join(unknown)} (add them to "
                       "CLASSES in tools/scriptref.py)")
    functions = []
    if not read_globals(*ROOT_FUNCTION, functions, set()):
        raise RefError(f"{ROOT_FUNCTION[1]}: {ROOT_FUNCTION[0]} no longer makes the class tables "
                       f"({CLASS_TABLES}): the reference's class sections would list what a room does not have")
    sections = []
    for name, cls, binding, headers, intro in CLASSES:
        sections.append((name, intro, read_class(cls, binding, headers, functions)))
    names = [f[0] for f in functions]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise RefError(f"global functions bound twice: {', '.join(twice)}")

    out = ["# Room scripting reference", "",
           "Every function and method a room script can call: the methods of the scene, the actors, the bags, the",
           "game state, meshes, the audio manager and the physics objects, then the global functions, each in the",
           "order it is bound. Made by `tools/scriptref.py` from the binding code (`game/world/wrap_*.cpp`,",
           "`game/framework/wrap_sfxmanager.cpp` and the functions `tScene::RegisterRoomGlobals` calls): the",
           "arguments from each function's C++ declaration, the text from the comment above its binding line.",
           "The test command fails when this file differs from what the tool makes; after changing a binding, run",
           "`python3 tools/scriptref.py`. Do not edit it by hand.", "",
           "Arguments convert as Lua values do: a missing argument reads as nil, a number where a string is",
           "wanted as that number's text; points, colours and rectangles are tables (`{x = 1, y = 2}`,",
           "`{r = 1, g = 1, b = 1, a = 1}`, `{x = 0, y = 0, w = 10, h = 10}`), missing fields read as 0",
           "(colours: 1). A method called on a table whose object is gone does nothing and returns nothing, and",
           "reports the script error \"Missing base object in Lua function call\" (the script-error dialog and the",
           "log); the script goes on. A value of the wrong kind where a method needs a table or an object raises",
           "a Lua error naming the method and the argument.", ""]
    for name, intro, rows in sections:
        out += [f"## {name} ({len(rows)} method{'s' if len(rows) != 1 else ''})", "", intro, "",
                "| method | arguments | returns | what it does |", "|---|---|---|---|"]
        for lua_name, args, returns, text in rows:
            out.append(f"| `{name}:{lua_name}` | {args or '—'} | {returns or '—'} | {text} |")
        out.append("")
    out += [f"## Global functions ({len(functions)})", "",
            "Functions every room's Lua state has, besides Lua's own base functions (with `coroutine`), `string`,",
            "`table` and `math`, and `Factory(\"<class>\")`, which makes a new object of a class above (`tMesh`,",
            "`tGirl`; nothing for `tSFXManager`) and returns its table.", "",
            "| function | arguments | returns | what it does |", "|---|---|---|---|"]
    for lua_name, args, returns, text in functions:
        out.append(f"| `{lua_name}` | {args or '—'} | {returns or '—'} | {text} |")
    return "\n".join(out) + "\n"


# The self-test: a small tree of binding code the tool must read whole, and
# forms it must refuse, each named by a part of its message.
FIXTURE_HEADER = """#pragma once
class tThing {
    void Plain(int count);
    bool Pick(const str& name);
    bool Pick();
    TVec2 Where() const;
    static void RegisterMethods(LuaStack& stack);
};
void Free(float value);
"""
FIXTURE_GOOD = """#include "game/thing.h"
void tThing::RegisterMethods(LuaStack& stack)
{
    // Counts.
    stack.DefMethod(&tThing::Plain, "Plain");
    {
        int unused = 0;  // a block in the middle: what follows is still read
        (void)unused;
    }
    // (name) -> boolean: picks.
    stack.DefMethod(static_cast<bool (tThing::*)()>(&tThing::Pick), "Pick");
    const char* text = "}";  // a brace in a string

    // Where it is.
    stack.DefMethod(&tThing::Where, "Where");
    // A global of the class.
    stack.RegisterFunction(&Free, "Free");
}
void RegisterMore(LuaStack& stack) {
    // Another global.
    stack.RegisterFunction(&Free, "Again"); }
void tThing::RegisterRoot()
{
    LuaStack& stack = m_stack;
    RegisterClassTables(stack);
    RegisterMore(stack);
}
"""
FIXTURE_BAD = [
    ("in a block", '    if (on) { stack.DefMethod(&tThing::Plain, "Late"); }\n', "cannot read"),
    ("a lambda", '    // Lambda.\n    stack.RegisterFunction([](int) {}, "L");\n', "cannot read"),
    ("no comment", '    stack.DefMethod(&tThing::Plain, "Bare");\n', "no comment"),
    ("unknown hand-off", "    RegisterOther(stack);\n", "does not know"),
    ("a closure by hand", "    lua_pushcclosure(L, &Native, 0);\n", "cannot read"),
    ("no end", "    {\n", "no end"),
    ("no declaration", '    // Gone.\n    stack.DefMethod(&tThing::Gone, "Gone");\n', "no declaration"),
]


def self_test():
    import tempfile
    saved = (ROOT, CLASSES, ROOT_FUNCTION, FOLLOW)
    globals_ = globals()
    failures = []
    try:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "game"))
            globals_["ROOT"] = root
            globals_["CLASSES"] = [("thing", "tThing", "game/thing.cpp", ["game/thing.h"], "A thing.")]
            globals_["ROOT_FUNCTION"] = ("tThing::RegisterRoot", "game/thing.cpp")
            globals_["FOLLOW"] = {"RegisterMore": ("RegisterMore", "game/thing.cpp")}

            def write(body, extra=""):
                with open(os.path.join(root, "game", "thing.h"), "w", encoding="utf-8") as f:
                    f.write(FIXTURE_HEADER)
                with open(os.path.join(root, "game", "thing.cpp"), "w", encoding="utf-8") as f:
                    f.write(body)
                with open(os.path.join(root, "game", "other.cpp"), "w", encoding="utf-8") as f:
                    f.write(extra)

            write(FIXTURE_GOOD)
            text = render()
            for row in ("`thing:Plain` | count: number", "`thing:Pick` | name | boolean", "`thing:Where` | — | point",
                        "`Again` | value: number", "`Free` | value: number", "## Global functions (2)"):
                if row not in text:
                    failures.append(f"the good fixture's reference lacks '{row}'")
            anchor = '    // Where it is.\n'
            for name, insert, expected in FIXTURE_BAD:
                write(FIXTURE_GOOD.replace(anchor, insert + anchor))
                try:
                    render()
                    failures.append(f"{name}: read without complaint")
                except RefError as error:
                    if expected not in str(error):
                        failures.append(f"{name}: '{error}' does not say '{expected}'")
            write(FIXTURE_GOOD, "void tOther::RegisterMethods(LuaStack& stack) {}\n")
            try:
                render()
                failures.append("a class the tool does not list: read without complaint")
            except RefError as error:
                if "does not list" not in str(error):
                    failures.append(f"a class the tool does not list: '{error}'")
            write(FIXTURE_GOOD.replace("    RegisterClassTables(stack);\n", ""))
            try:
                render()
                failures.append("a root without the class tables: read without complaint")
            except RefError as error:
                if "class tables" not in str(error):
                    failures.append(f"a root without the class tables: '{error}'")
    finally:
        globals_["ROOT"], globals_["CLASSES"], globals_["ROOT_FUNCTION"], globals_["FOLLOW"] = saved
    return failures


def main():
    check = "--check" in sys.argv[1:]
    failures = self_test()
    if failures:
        for failure in failures:
            print(f"scriptref: self-test: {failure}", file=sys.stderr)
        return 1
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
