#!/usr/bin/env python3
"""The room scripting reference, docs/scripting.md, made from the code
itself: the handlers the engine calls in a room script, the fields of a
spawn table and the tables of constants, from notes beside the code that
calls or reads them (see read_notes); then every method of the class tables
a room's Lua state gets and every global function it gets, in the order they
are bound, with the arguments and result from each function's C++
declaration and the text from the comment above its binding line.

The tool reads whole function bodies (braces, strings and comments matched
to their ends) and splits them into statements. In a body it reads, every
statement is one of:
  - a binding: `stack.DefMethod(&Class::Member, "Name")` (or with a
    `static_cast` to one overload), `DefPhysicsMethod(stack, &Native,
    "Name")`, `stack.RegisterFunction(&Function, "Name")`;
  - a call handing `stack` (or the state `L`) to a function this tool knows: one it reads in
    turn (FOLLOW), the class tables (each class of CLASSES), or one that
    binds nothing (NOT_BINDINGS, with the reason);
  - plain code: declarations, loops and calls of the functions PLAIN_CALLS
    lists (each known to bind nothing).
Anything else (a binding in a form it cannot read, one made through a
macro, `stack` handed to a function it does not know, a closure pushed by
hand, a class with a RegisterMethods that CLASSES does not list, a binding
without a comment above it or with one at the end of its line, a comment
opening with '(arguments)' on a member whose arguments its declaration
gives, a declaration it cannot find) stops the tool with a message naming
the file and line, so that no binding can drop out of the reference, or
read wrong, unseen.

Before the tree, a self-test reads a small fixture tree (FIXTURE_GOOD,
FIXTURE_SPAWN, FIXTURE_ENUMS) whole and checks that each form of
FIXTURE_BAD and FIXTURE_BAD_INTERFACE stops the tool.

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

# Functions plain code in a registration body calls, known to bind nothing
# (LuaStack's value and global setters, the lookups of the objects pushed).
PLAIN_CALLS = {"GetState", "PushNewObject", "PushValue", "RawSetGlobal", "SetGlobalNumber", "StaticClassRecord",
               "str", "GetBagName", "c_str", "GetInstance", "GetMainSceneSlot"}
# Words followed by '(' that call nothing.
KEYWORDS = {"for", "if", "while", "switch", "return", "sizeof", "decltype", "alignof", "noexcept"}

# Names in a statement that name a binding: a statement holding one that is
# not a binding the tool reads is a binding in a form it cannot read.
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


RAW_PREFIX = re.compile(r"(?:^|[^\w])(?:u8|u|U|L)?R$")


def raw_literal(text, i):
    """(end, content) of the raw string literal whose quote is at i
    (`R"delim(...)delim"`, with any encoding prefix), or None when the quote
    opens no raw literal."""
    if text[i] != '"' or not RAW_PREFIX.search(text[max(0, i - 4):i]):
        return None
    open_ = text.find("(", i + 1)
    delimiter = text[i + 1:open_] if open_ >= 0 else ""
    if open_ < 0 or len(delimiter) > 16 or re.search(r'[\s()\\"]', delimiter):
        raise RefError(f"a raw string literal without its '(' at offset {i}")
    close = text.find(")" + delimiter + '"', open_ + 1)
    if close < 0:
        raise RefError(f"unclosed raw string literal at offset {i}")
    return close + len(delimiter) + 2, text[open_ + 1:close]


def skip_literal(text, i):
    """The index after the string or character literal starting at i (a raw
    string literal's quote included)."""
    raw = raw_literal(text, i)
    if raw:
        return raw[0]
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


class Statement:
    """One statement of a body: its first line, the comment above it, its
    text (spaces folded) and the comment at the end of one of its lines."""

    def __init__(self, line, comment, text):
        self.line, self.comment, self.text, self.trailing = line, comment, text, ""


def statements(path, text, start, end):
    """The Statements of the body text[start:end]: statements end at a ';' or
    a block's closing brace outside any bracket. A comment after code on its
    line belongs to the statement on that line, never to the next one."""
    out, comments, cur, cur_line, depth, i = [], [], "", None, 0, start
    trailing_of_current = ""
    while i < end:
        c = text[i]
        if text.startswith("//", i) or text.startswith("/*", i):
            if text.startswith("//", i):
                stop = text.find("\n", i)
                stop = end if stop < 0 or stop > end else stop
                body, after = text[i + 2:stop], stop
            else:
                stop = text.find("*/", i + 2)
                if stop < 0:
                    raise RefError(f"{path}:{line_of(text, i)}: unclosed comment")
                body, after = text[i + 2:stop], stop + 2
            body = " ".join(body.split())
            line_start = text.rfind("\n", 0, i) + 1
            if line_start <= start or not text[line_start:i].strip():
                comments.append(body)
            elif cur.strip():
                trailing_of_current = (trailing_of_current + " " + body).strip()
            elif out and out[-1].last_line == line_of(text, i):
                out[-1].trailing = (out[-1].trailing + " " + body).strip()
            i = after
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
            statement = Statement(cur_line, " ".join(comments), " ".join(cur.split()))
            statement.trailing, statement.last_line = trailing_of_current, line_of(text, i)
            out.append(statement)
            comments, cur, cur_line, trailing_of_current = [], "", None, ""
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
        if pm and pm.group(1).strip() and not pm.group(1).strip().endswith("::"):
            params.append((pm.group(1).strip(), pm.group(2)))
        elif p:
            params.append((p, ""))  # unnamed, as in a cast: named only where the reference lists it
        else:
            raise RefError(f"{where}: cannot read the parameter '{p}' of {what}")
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


def describe(where, lua_name, statement, result, params):
    """(arguments, returns, text) of a binding from the comment above it and
    its declaration. Only a function that reads the Lua stack itself has its
    arguments from the comment ('(arguments) -> result: text')."""
    comment = statement.comment
    if statement.trailing:
        raise RefError(f"{where}: a comment at the end of the binding line of {lua_name} "
                       f"('{statement.trailing}'): put what it says in the comment above the binding")
    if not comment:
        raise RefError(f"{where}: the binding of {lua_name} has no comment above it saying what it does")
    returns = ""
    takes_stack = bool(params) and params[0][0].replace("&", "").strip() == "LuaStack"
    if comment.startswith("(") and not takes_stack:
        raise RefError(f"{where}: the comment of {lua_name} opens with '(', read as its arguments, but it does not "
                       "read the Lua stack: its arguments come from its declaration; reword the comment")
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
    elif takes_stack:
        raise RefError(f"{where}: {lua_name} reads the Lua stack itself: start its comment with "
                       "'(arguments) -> result:'")
    else:
        if any(not pname for _, pname in params):
            raise RefError(f"{where}: a parameter of {lua_name} has no name for the reference (name it in the cast)")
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
    for statement in statements(binding, text, start, end):
        where, stmt = f"{binding}:{statement.line}", statement.text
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
            rows.append((lua_name,) + describe(where, lua_name, statement, *decl))
            continue
        m = PHYSICS.match(stmt)
        if m:
            native, lua_name = m.groups()
            decl = find_declaration(native, [binding], where)
            rows.append((lua_name,) + describe(where, lua_name, statement, *decl))
            continue
        m = FUNCTION.match(stmt)
        if m:
            globals_out.append(read_function(where, binding, m.group(1), m.group(2), statement))
            continue
        refuse_unknown(where, stmt)
    if not rows:
        raise RefError(f"{binding}: {cls}::RegisterMethods binds nothing")
    return rows


def read_function(where, binding, cpp_name, lua_name, statement):
    name = cpp_name.split("::")[-1]
    files = [binding] + includes(binding)
    decl = find_declaration(name, files, where)
    return (lua_name,) + describe(where, lua_name, statement, *decl)


def refuse_unknown(where, stmt):
    """Fails on a statement that is not plain code: one naming a binding
    function, handing `stack` on, calling a function PLAIN_CALLS does not
    list (a macro included) or being a lone name (a macro without
    arguments)."""
    for mark in CALL_MARKS:
        if mark in stmt:
            raise RefError(f"{where}: a binding the reference cannot read: {stmt}")
    m = HANDS_ON.search(stmt)
    if m:
        raise RefError(f"{where}: hands the Lua stack to {m.group(1)}, which the reference does not know: add it "
                       f"to FOLLOW or NOT_BINDINGS in tools/scriptref.py ({stmt})")
    unknown = [name for name in re.findall(r"(\w+)\s*\(", stmt) if name not in PLAIN_CALLS | KEYWORDS]
    if unknown or re.match(r"^\w+\s*;$", stmt):
        what = f"calls {unknown[0]}" if unknown else "is a lone name"
        raise RefError(f"{where}: a statement that is neither a binding nor known plain code ({what}; a binding "
                       f"made through a macro is not read): bind in a form the reference reads, or add a function "
                       f"that binds nothing to PLAIN_CALLS in tools/scriptref.py ({stmt})")


def read_globals(qualified, path, globals_out, seen):
    """Walks a global registration: its bindings to globals_out, the
    functions it hands `stack` to in turn. True when it makes the class
    tables."""
    if qualified in seen:
        return False
    seen.add(qualified)
    tables = False
    text, start, end = function_body(path, qualified)
    for statement in statements(path, text, start, end):
        where, stmt = f"{path}:{statement.line}", statement.text
        m = FUNCTION.match(stmt)
        if m:
            globals_out.append(read_function(where, path, m.group(1), m.group(2), statement))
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

# The other half of a room script's interface, what the engine calls in it
# and reads from it, comes from notes beside the code that does so:
#   // script-handler <name>(<arguments>)[ global][ -> <answer>]: <text>
#   // script-field <name>: <text>
#   // script-table <NAME>: <text>
# a note's text going on in the comment lines below it. The statement that
# starts below a note (to its ';', '{' or '}', over as many lines as it
# takes; an element of a list, where the note stands inside one) must name
# it: a handler's or a field's name in quotes (the last part of a dotted
# name: `EDGE.on_click` names "on_click"), a table's definition
# `const TEnumEntry k<NAME>[]`, whose entries ({"NAME", value}, each with the
# comment lines above it) the reference lists. The code is read as
# statements, comments left out. The tool stops on a note that is not beside
# what it names; on a string literal anywhere in the room's code
# (HOOK_FOLDER, headers included) that names a handler (`on_...`, or a
# handler of a note) or a field the spawn code copies into the actor's table,
# in a statement under no note naming it and not listed in NAMED_APART with
# its reason (however the name reaches a lookup: through a constant, on the
# line after the call's, through lua_getfield, in a read of an actor's table
# outside the spawn code); on a literal that starts a handler's name and
# leaves the rest to formatting or adding ("on_%s", "on_"); on a lookup of a
# handler (LOOKUPS, and the room's helpers that hand a lookup their
# parameter) of any name without a note; on a field any function of the
# room's code reads, from any table and at any index, or the spawn code
# copies, without a note or a NAMED_APART entry, but in the functions
# READS_APART lists (a say style, the saved game, a window style); on a
# lookup by a name it cannot read (a constant, a macro, a built name, a loop
# over a table of names but kCopiedSpawnFields); and on a table the room's
# state gets (ExportGameEnumerations) without a note. A `#define` is read as
# a statement, a raw string literal as the literal it spells.
HOOK_FOLDER = "game/world"
SPAWN_FILE = "game/world/sceneload.cpp"
ENUMS_FILE = "game/framework/gameenums.cpp"
NOTE = re.compile(r"^\s*// script-(handler|field|table) (.*)$")
# The calls that look a name up in a script's state or tables: name ->
# (handler for a lookup of a function the engine calls, field for a read of
# a table's field; the index of the name's argument). A function of the
# room's code that hands one of its own parameters to a lookup as the name
# (FieldString, CallClickHandler) is a lookup too, of the same kind, found as
# the code is read: its callers' names are checked as a lookup's. A lookup's
# name is a string literal, such a parameter, or the variable of a loop over
# kCopiedSpawnFields; any other name (a constant, a macro, a name built by
# formatting or by adding strings, a loop over another table) stops the tool,
# but in a function READS_APART lists. The settings' reads (TSettings::) read
# no script.
LOOKUPS = {"GetHook": ("handler", 1), "GetGlobalHook": ("handler", 0), "LuaRawLookupGlobal": ("handler", 1),
           "lua_getglobal": ("handler", 1), "lua_getfield": ("field", 2), "GetFieldInLuaCall": ("field", 1),
           "LuaProtectedGetField": ("field", 2), "LuaRawLookup": ("field", 2), "GetString": ("field", 0),
           "GetNumber": ("field", 0), "GetInt": ("field", 0), "GetBool": ("field", 0), "GetTable": ("field", 0),
           "GetField": ("field", 0), "GetFunction": ("field", 0), "HasField": ("field", 0)}
# Functions of the room's code whose lookups read tables or states other
# than a room script's or an actor's, (file, function as defined) -> what
# they read: their names need no note. A function named here is no lookup
# for its callers.
READS_APART = {
    ("game/world/girlanim.cpp", "tGirl::HasAnim"): "an animation's function in its sprite's own script",
    ("game/world/sayspec.cpp", "tSaySpec::ApplySayTable"): "a say style's table (actor:ModifySaySpec)",
    ("game/world/wrap_inventory.cpp", "tInventory::AddInventory"): "an inventory item's table (bag:AddInventory)",
    ("game/world/inventory.cpp", "tInventory::Load"): "the bag's rows of the saved game",
    ("game/world/gamestate.cpp", "tGamestate::LoadGame"): "the game state's rows of the saved game",
    ("game/world/gamestate.cpp", "IsOldEmptyName"): "the game state's rows of the saved game",
    ("game/world/gamestate.h", "GetReturnFromScene"): "a string of the game state (game:SetString), no table's",
    ("game/world/iconstrip.cpp", "ReadIconCount"): "the icon strip's window style",
    ("game/world/iconstrip.cpp", "tIconStrip::Init"): "the icon strip's window style",
    ("game/world/iconstrip.cpp", "tIcon::Init"): "an icon's window style",
    ("game/world/iconstrip.cpp", "tIcon::SetFont"): "an icon's window style's font",
    ("game/world/wrap_box2d.cpp", "FieldNumber"): "a physics method's table argument (the physics sections)",
    ("game/world/wrap_box2d.cpp", "FieldPresent"): "a physics method's table argument (the physics sections)",
    ("game/world/wrap_box2d.cpp", "FieldVec2"): "a physics method's table argument (the physics sections)",
    ("game/world/wrap_box2d.cpp", "TableFieldString"): "a physics method's table argument (the physics sections)",
    ("game/world/wrap_box2d.cpp", "BodyCreateFixture"): "a physics method's table argument (the physics sections)",
    ("game/world/wrap_box2d.cpp", "SceneGenerateBody"): "a physics method's table argument (the physics sections)",
}
# A string literal that starts a handler's name and leaves the rest to be
# added or formatted ("on_", "on_%s"): a handler the tool cannot name.
BUILT_HANDLER = re.compile(r"(?:^|\W)on_(?:\w*%|\w*_$|$)")
HANDLER_NAME = re.compile(r"^on_\w+$")
# Statements of the room's code that name a handler or a copied field, or
# read a field in the spawn code, with no note: (file, the statement's start
# as written with its blanks closed up, the name) -> why no note is needed.
NAMED_APART = {
    ("game/world/girlthread.cpp", 'GlobalLuaError("point_at_fn"', "point_at_fn"):
        "the title of the handler's error report",
    ("game/world/girlwalk.cpp", 'CallHandler(stack, 2, "on_arrive"', "on_arrive"):
        "the title of the handler's error report",
    ("game/world/sceneinput.cpp", 'GlobalLuaError("on_key"', "on_key"): "the title of the handler's error report",
    ("game/world/sceneinput.cpp", 'str text = table->GetString("point_at_name")', "point_at_name"):
        "the hover label reads the copied field its note describes (kCopiedSpawnFields)",
    ("game/world/sceneinput.cpp", 'const bool hasColor = ReadColorField(*table, "point_at_color"', "point_at_color"):
        "the hover label reads the copied field its note describes (kCopiedSpawnFields)",
    ("game/world/sceneinput.cpp", 'const bool hasOutline = ReadColorField(*table, "point_at_color_outline"',
     "point_at_color_outline"): "the hover label reads the copied field its note describes (kCopiedSpawnFields)",
    ("game/world/wrap_inventory.cpp", 'item.cantUse = table->GetString("cantuse")', "cantuse"):
        "an inventory item's own field, read from the item's table, not an actor's",
    ("game/world/inventory.cpp", 'store.SetString(prefix + "cantuse"', "cantuse"):
        "the key of an inventory item's saved row",
    ("game/world/inventory.cpp", 'item.cantUse = saved.GetString(prefix + "cantuse"', "cantuse"):
        "the key of an inventory item's saved row",
    ("game/world/iconstrip.cpp", 'if (style) SetCommand(style->GetFunction("command")', "command"):
        "an inventory icon's window style's function, not an actor's command",
    ("game/world/sceneload.cpp", 'GlobalLuaError("all_goals_complete"', "all_goals_complete"):
        "the title of the handler's error report",
    ("game/world/sceneload.cpp", 'stack.GetFieldInLuaCall(-1, "actorlist")', "actorlist"):
        "a field of scene_spec (the reference's section on a room's script)",
    ("game/world/sceneload.cpp", 'stack.GetFieldInLuaCall(spec, "atlas")', "atlas"):
        "a field of scene_spec (the reference's section on a room's script)",
    ("game/world/sceneload.cpp", 'stack.GetFieldInLuaCall(spec, "bg_image")', "bg_image"):
        "a field of scene_spec (the reference's section on a room's script)",
    ("game/world/sceneload.cpp", 'stack.GetFieldInLuaCall(entry, "blend")', "blend"):
        "a field of a scene_spec.bg_image entry (the reference's section on a room's script)",
    ("game/world/sceneload.cpp", 'stack.GetFieldInLuaCall(spec, "ground")', "ground"):
        "a field of scene_spec (the reference's section on a room's script)",
    ("game/world/sceneload.cpp", 'ts.GetFieldInLuaCall(-1, "x")', "x"): "a point's x ({x, y}, the position or hot spot)",
    ("game/world/sceneload.cpp", 'ts.GetFieldInLuaCall(-2, "y")', "y"): "a point's y ({x, y}, the position or hot spot)",
    ("game/world/sceneload.cpp", 'ts.GetFieldInLuaCall(gfx, "anim")', "anim"):
        "a field of the gfx table, which the note of gfx describes",
    ("game/world/sceneload.cpp", 'ts.GetFieldInLuaCall(gfx, "image")', "image"):
        "a field of the gfx table, which the note of gfx describes",
    ("game/world/sceneload.cpp", 'name = FieldString(ts, spawn, "name")', "name"):
        "the name read again for the actor's table; its note is at the first read",
    ("game/world/girl.cpp", 'if (qzLuaTable* table = GetLuaTable()) return table->GetString("name")', "name"):
        "the actor's name, the spawn-table field its note describes (the spawn code)",
    ("game/world/girlthread.cpp", 'if (!LuaProtectedGetField(main, -1, "name"', "name"):
        "the other actor's name, the spawn-table field its note describes (the spawn code)",
    ("game/world/sceneinput.cpp", 'lua_getfield(stack.GetState(), arg, "this")', "this"):
        "the object an actor's table stands for, which every class table holds",
    ("game/world/wrap_scenecamera.cpp", 'lua_getfield(stack.GetState(), arg, "this")', "this"):
        "the object an actor's table stands for, which every class table holds",
}
# Globals the room's code looks up that are no handler of a script, and why.
NOT_HANDLERS = {
    "vtable": "the class tables' own lookup",
    "cheat_table": "the developer's view of the game state, not a handler",
}
HANDLER_HEAD = re.compile(r"^([\w.]+)\(([^()]*)\)(\s+global)?(?:\s*->\s*([^:]+?))?\s*:\s*(.+)$")


def source_files(folder, endings=(".cpp",)):
    found = []
    for top, _, files in os.walk(os.path.join(ROOT, folder)):
        found += [os.path.relpath(os.path.join(top, f), ROOT) for f in files if f.endswith(endings)]
    return sorted(found)


def code_statements(path):
    """The file's statements, comments left out and literals kept: a list of
    (first line, text with its blanks closed up), a statement ending at a
    ';' outside parentheses, or at any '{' or '}'. A `#define` is a
    statement of its own (what it names is read as any code is); other
    preprocessor lines are left out. A raw string literal is kept as the
    plain literal of the same text."""
    text = read(path)
    out, piece, first, depth, line, i = [], [], None, 0, 1, 0

    def end():
        nonlocal piece, first
        statement = re.sub(r"\s+", " ", "".join(piece)).strip()
        if statement not in ("", ";"):
            out.append((first, statement))
        piece, first = [], None

    at_line_start = True
    while i < len(text):
        c = text[i]
        if at_line_start and c == "#":
            start_line, start = line, i
            while i < len(text) and text[i] != "\n":
                if text.startswith("\\\n", i):
                    i += 2
                    line += 1
                    continue
                i += 1
            directive = re.sub(r"\\\n", " ", text[start:i])
            if re.match(r"#\s*define\b", directive):
                directive = re.sub(r"\s+", " ", re.sub(r"//.*|/\*.*?\*/", " ", directive)).strip()
                out.append((start_line, directive))
            continue
        if c == "\n":
            line += 1
            at_line_start = True
            piece.append(" ")
            i += 1
            continue
        if c in " \t":
            piece.append(" ")
            i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if text.startswith("/*", i):
            stop = text.find("*/", i + 2)
            stop = len(text) if stop < 0 else stop + 2
            line += text.count("\n", i, stop)
            piece.append(" ")
            i = stop
            continue
        if first is None:
            first = line
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            try:
                raw = raw_literal(text, i)
                stop = raw[0] if raw else skip_literal(text, i)
            except RefError as error:
                raise RefError(f"{path}:{line}: {error}")
            if raw:
                while piece and piece[-1] in ("R", "u", "U", "L", "8"):
                    piece.pop()
                piece.append('"' + raw[1].replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"')
                line += text.count("\n", i, stop)
            else:
                piece.append(text[i:stop])
            i = stop
            continue
        piece.append(c)
        i += 1
        if c == "(":
            depth += 1
        elif c == ")":
            depth = max(0, depth - 1)
        elif c in "{}" or (c == ";" and depth == 0):
            end()
            depth = 0 if c in "{}" else depth
    end()
    return out


NOT_FUNCTION_HEADS = re.compile(r"^(?:namespace|class|struct|union|enum|extern|if|else|for|while|do|switch|"
                                r"case|default|return|try|catch)\b|=")
FUNCTION_HEAD = re.compile(r"(~?[A-Za-z_][\w:~]*)\s*\(")


def call_arguments(statement, open_paren):
    """(arguments as written, the index after the closing parenthesis) of the
    call whose '(' is at open_paren."""
    depth, i, parts, cur = 0, open_paren, [], ""
    while i < len(statement):
        c = statement[i]
        if c == '"':
            stop = skip_literal(statement, i)
            cur += statement[i:stop]
            i = stop
            continue
        if c in "([{":
            depth += 1
            if depth == 1:
                i += 1
                continue
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                if cur.strip():
                    parts.append(cur.strip())
                return parts, i + 1
        elif c == "," and depth == 1:
            parts.append(cur.strip())
            cur = ""
            i += 1
            continue
        cur += c
        i += 1
    return parts, i


def function_head(statement):
    """(qualified name, parameter names) of a statement opening a function's
    body, or None."""
    if not statement.endswith("{") or NOT_FUNCTION_HEADS.search(statement.split("(")[0]):
        return None
    m = FUNCTION_HEAD.search(statement)
    if not m or m.group(1).split("::")[-1] in KEYWORDS:
        return None
    params, _ = call_arguments(statement, m.end() - 1)
    names = [(re.findall(r"(\w+)\s*(?:\[\s*\w*\s*\])?$", p.split("=")[0].strip()) or [""])[0] for p in params]
    return m.group(1), names


def in_context(path):
    """The file's statements with where each stands: a list of (line,
    statement, (function, its parameters) or None, the heads of the loops and
    blocks around it, innermost first)."""
    out, stack = [], []
    for line, statement in code_statements(path):
        function = next((head for head in stack if isinstance(head, tuple)), None)
        out.append((line, statement, function, [h for h in reversed(stack) if isinstance(h, str)] + [statement]))
        if statement.startswith("#"):
            continue
        if statement.endswith("{"):
            head = function_head(statement) if function is None else None
            stack.append(head or statement)
        elif statement.endswith("}") and stack:
            stack.pop()
    return out


def lookups():
    """Every lookup of a name in the room's code (HOOK_FOLDER): a list of
    (file, line, statement, kind, the name's literal or None, the function
    it stands in), the lookups through the room's own helpers included; a
    lookup by a name the tool cannot read stops it."""
    files = {path: in_context(path) for path in source_files(HOOK_FOLDER, (".cpp", ".h"))}
    known = dict(LOOKUPS)
    apart_functions = {function.split("::")[-1] for _, function in READS_APART}
    while True:
        found, helpers, unreadable = [], {}, []
        for path, statements in files.items():
            for line, statement, function, blocks in statements:
                # Calls stand in a function's body or a macro; a statement
                # outside both declares.
                name = function[0] if function else None
                if (path, name) in READS_APART or not (function or statement.startswith("#")):
                    continue
                for call in re.finditer(r"(?<![\w.:>])(?:[\w]+(?:\.|->|::))*(\w+)\s*\(", statement):
                    if call.group(1) not in known or call.group(0).startswith("TSettings::"):
                        continue
                    kind, index = known[call.group(1)]
                    args, _ = call_arguments(statement, call.end() - 1)
                    if index >= len(args):
                        continue
                    arg = args[index]
                    literal = re.fullmatch(r'"((?:[^"\\]|\\.)*)"', arg)
                    if literal:
                        found.append((path, line, statement, kind, literal.group(1), name))
                        continue
                    variable = re.fullmatch(r"(\w+)(?:\.c_str\(\))?", arg)
                    if variable and function and variable.group(1) in function[1] and not statement.startswith("#"):
                        helpers[name.split("::")[-1]] = (kind, function[1].index(variable.group(1)))
                        continue
                    loop = None
                    if variable:
                        for head in blocks:
                            m = re.match(r"^for \(.*\b" + variable.group(1) + r"\s*:\s*([\w:]+)\s*\)", head)
                            if m:
                                loop = m.group(1)
                                break
                    if loop == "kCopiedSpawnFields":
                        continue
                    why = (f"a loop over {loop}, whose names the tool does not read" if loop else
                           "the name is no string literal")
                    unreadable.append(f"{path}:{line}: the room's code looks up a script's {kind} by a name the tool "
                                   f"cannot read ({call.group(1)} with {arg}: {why}): look it up by its literal "
                                   f"under its note (or list the function in READS_APART with its reason): "
                                   f"{statement}")
        new = {h: v for h, v in helpers.items() if h not in known and h not in apart_functions}
        if not new:
            if unreadable:
                raise RefError(unreadable[0] + (f" (and {len(unreadable) - 1} more)" if len(unreadable) > 1 else ""))
            return found
        known.update(new)


def literals(statement):
    return re.findall(r'"((?:[^"\\]|\\.)*)"', statement)


def read_notes():
    """{kind: [(where, text, file, number of the code line below, that line)]}
    of every note in game/."""
    notes = {"handler": [], "field": [], "table": []}
    for path in source_files("game"):
        lines = read(path).split("\n")
        statements = dict(code_statements(path))
        i = 0
        while i < len(lines):
            m = NOTE.match(lines[i])
            if not m:
                i += 1
                continue
            where, kind, text = f"{path}:{i + 1}", m.group(1), [m.group(2).strip()]
            i += 1
            while i < len(lines) and lines[i].strip().startswith("//") and not NOTE.match(lines[i]):
                text.append(lines[i].strip()[2:].strip())
                i += 1
            if i >= len(lines) or not lines[i].strip():
                raise RefError(f"{where}: a script-{kind} note with no code line below it")
            # The statement that starts on the code line; a note inside a
            # list names the list's element on that line.
            code = statements.get(i + 1, lines[i]) if kind != "table" else lines[i]
            notes[kind].append((where, " ".join(text), path, i + 1, code))
    return notes


def sentence(text):
    return text[0].upper() + text[1:]


def read_handlers(notes, found):
    rows, marked = [], set()
    for where, text, path, line, code in notes:
        m = HANDLER_HEAD.match(text)
        if not m:
            raise RefError(f"{where}: a script-handler note reads '<name>(<arguments>)[ global][ -> <answer>]: "
                           f"<text>': {text}")
        name, args, is_global, answer, what = m.groups()
        literal = name.split(".")[-1]
        if f'"{literal}"' not in code:
            raise RefError(f"{where}: the script-handler note of {name} is not beside the code naming \"{literal}\"")
        marked.add((path, line, literal))
        rows.append((bool(is_global), name, args.strip(), "global" if is_global else "actor", (answer or "").strip(),
                     sentence(what)))
    for path, number, _, kind, literal, _ in found:
        if kind == "handler" and literal not in NOT_HANDLERS and (path, number, literal) not in marked:
            raise RefError(f"{path}:{number}: the room's code calls the script's \"{literal}\" without a "
                           "script-handler note above the call saying when, with what and what it answers")
    # The actors' handlers first, then the globals, each in the order of their notes.
    return [row[1:] for row in sorted(rows, key=lambda row: row[0])]


def check_named_literals(handler_notes, field_notes, handlers, found):
    """Every literal of the room's code that names a handler or a copied
    field stands in a statement under a note naming it or in NAMED_APART;
    so does every field the spawn code reads. A NAMED_APART entry that
    matches nothing is stale."""
    copied = copied_spawn_fields()
    interface = set(copied) | {name.split(".")[-1] for name, _, _, _, _ in handlers}
    noted = {(path, line, literal) for _, _, path, line, code in handler_notes + field_notes
             for literal in literals(code)}
    used = set()

    def apart(path, statement, literal):
        for key in NAMED_APART:
            if key[0] == path and key[2] == literal and statement.startswith(key[1]):
                used.add(key)
                return True
        return False

    spawn = read(SPAWN_FILE)
    m = re.search(r"kCopiedSpawnFields\[\]\s*=\s*\{", spawn)
    copied_list_line = line_of(spawn, m.start()) if m else None
    reads = {}
    for path, line, statement, kind, literal, _ in found:
        if kind == "field":
            reads.setdefault((path, line, statement), []).append(literal)
    for path in source_files(HOOK_FOLDER, (".cpp", ".h")):
        statements = code_statements(path)
        for index, (line, statement) in enumerate(statements):
            # The copied fields' own list: each element's note is checked
            # with the fields.
            if path == SPAWN_FILE and index > 0 and statements[index - 1][0] == copied_list_line:
                continue
            for literal in literals(statement):
                if BUILT_HANDLER.search(literal) and not apart(path, statement, literal):
                    raise RefError(f"{path}:{line}: the room's code builds a handler's name from \"{literal}\" "
                                   "(formatted or added to), which the tool cannot read: name each handler by its "
                                   f"literal under its script-handler note: {statement}")
            names = [x for x in literals(statement) if HANDLER_NAME.match(x) or x in interface]
            names += [x for x in reads.get((path, line, statement), []) if x not in names]
            for literal in names:
                if (path, line, literal) in noted or apart(path, statement, literal):
                    continue
                what = "reads the field" if not (HANDLER_NAME.match(literal) or literal in interface) else "names"
                raise RefError(f"{path}:{line}: the room's code {what} \"{literal}\" of a script in a statement "
                               "under no script-handler or script-field note naming it (and not in NAMED_APART "
                               "with its reason)")
    stale = sorted(key for key in NAMED_APART if key not in used and os.path.exists(os.path.join(ROOT, key[0])))
    if stale:
        raise RefError(f"{stale[0][0]}: the NAMED_APART entry '{stale[0][1]}' names no statement of the file")


def copied_spawn_fields():
    text = read(SPAWN_FILE)
    m = re.search(r"kCopiedSpawnFields\[\]\s*=\s*\{(.*?)\};", text, re.S)
    if not m:
        raise RefError(f"{SPAWN_FILE}: no kCopiedSpawnFields")
    return re.findall(r'"(\w+)"', re.sub(r"//[^\n]*", "", m.group(1)))


def read_fields(notes, handlers):
    rows, named = [], set()
    for where, text, path, line, code in notes:
        m = re.match(r"^(\w+):\s*(.+)$", text)
        if not m:
            raise RefError(f"{where}: a script-field note reads '<name>: <text>': {text}")
        name, what = m.groups()
        if f'"{name}"' not in code:
            raise RefError(f"{where}: the script-field note of {name} is not beside the code naming \"{name}\"")
        rows.append((name, sentence(what)))
        named.add(name)
    handled = {name.split(".")[-1] for name, _, _, _, _ in handlers}
    for name in copied_spawn_fields():
        if name not in named and name not in handled:
            raise RefError(f"{SPAWN_FILE}: the spawn-table field \"{name}\" has no script-field (or script-handler) "
                           "note saying what it does")
    return rows


def read_tables(notes):
    text = read(ENUMS_FILE)
    m = re.search(r"void ExportGameEnumerations\s*\([^)]*\)\s*\{(.*?)\n\}", text, re.S)
    if not m:
        raise RefError(f"{ENUMS_FILE}: no ExportGameEnumerations")
    exported = re.findall(r"&kEnum(\w+)", m.group(1))
    tables = {}
    for where, note, path, line, code in notes:
        m = re.match(r"^(\w+):\s*(.+)$", note)
        if not m:
            raise RefError(f"{where}: a script-table note reads '<NAME>: <text>': {note}")
        name, what = m.groups()
        if not re.match(r"^\s*const TEnumEntry k" + re.escape(name) + r"\[\]", code):
            raise RefError(f"{where}: the script-table note of {name} is not above const TEnumEntry k{name}[]")
        lines = read(path).split("\n")
        entries, comment, i, body = [], [], line - 1, lines[line - 1].split("{", 1)[1]
        while True:
            stripped = body.strip()
            if stripped.startswith("//"):
                comment.append(stripped[2:].strip())
            else:
                for entry_name, value in re.findall(r'\{\s*"(\w+)"\s*,\s*(-?\d+)\s*\}', stripped):
                    entries.append((entry_name, value, " ".join(comment)))
                    comment = []
                if "};" in stripped:
                    break
            i += 1
            if i >= len(lines):
                raise RefError(f"{where}: the table k{name} has no end")
            body = lines[i]
        if not entries:
            raise RefError(f"{where}: the table k{name} has no entries the reference can read")
        tables[name] = (sentence(what), entries)
    missing = [name for name in exported if name not in tables]
    if missing:
        raise RefError(f"{ENUMS_FILE}: the table{'s' if len(missing) > 1 else ''} {', '.join(missing)} of a room's "
                       "state without a script-table note")
    return [(name,) + tables[name] for name in exported]


def render_interface():
    notes = read_notes()
    found = lookups()
    handlers = read_handlers(notes["handler"], found)
    fields = read_fields(notes["field"], handlers)
    check_named_literals(notes["handler"], notes["field"], handlers, found)
    tables = read_tables(notes["table"])
    out = ["## A room's script", "",
           "A room is the script `<folder><name>.lua` of the catalogue (`assets/quest/scenelist.lua`: a plain",
           "name is a room of the folder `quest/`). It runs in the room's own Lua state after",
           "`quest/shared.lua` and defines the global table `scene_spec`, which the engine reads as the room",
           "loads, in this order:", "",
           "| field | what it does |", "|---|---|",
           "| `atlas` | An image set (the name of its description, as `keeper.xml`) or a list of them, loaded"
           " first: the names of their frames can then stand wherever a picture is named. |",
           "| `bg_image` | The backdrop: a picture's name (at depth 1), or a list of entries, each a picture's"
           " name (its depth is its place in the list) or `{ name, depth, blend = BLENDMODE.<mode> }` (the"
           " depth a number, DEPTH.DEPTH_BACKMOST or DEPTH.DEPTH_FRONTMOST); the list ends at its first"
           " entry that is neither. The room's extent is that of its backdrop's pictures. |",
           "| `ground` | The floor: the walk mesh `<ground>.dcombo` (docs/meshes.md). |",
           "| `actorlist` | The actors' spawn tables (below), spawned in their order as the room loads; the"
           " camera follows the first. |", "",
           "Names. A file a room names (a picture, an image set, a zone, the floor) without a `/` is in the",
           "room's folder (`chest` is `quest/chest`; `./chest` too); a name with a `/` is from the top of",
           "`assets/`. A picture is first a frame of the room's image sets, else a file of that name whose",
           "extension the engine finds (`.png`, `.jpg`). An item's pictures (`anim`, `bar_anim` given to",
           "`BAG_INV:AddInventory`) and its `cursor` are always named from the top of `assets/`",
           "(`quest/lantern_icon`, `cursor/lantern`). A label (`point_at_name`, an item's `text`, a line an",
           "actor says) is a key of the room's strings `<folder>strings_<name>.xml`, else of",
           "`quest/strings_shared.xml`.", "",
           "Speech. An actor's lines are drawn in its say style's `color`, white until the script sets",
           "another, in a white bubble: every actor that speaks sets a dark colour, as the sample actors do",
           "with `self:ModifySaySpec { color = kSpeechInk }` (`kSpeechInk` is defined in `quest/shared.lua`).", "",
           "Depth by floor. An actor in DEPTH.DEPTH_BY_POLY takes the depth tag of the floor triangle it",
           "stands on. A floor has tags when its source gives them (`depth <polygon label> <tag>`,",
           "docs/meshes.md); on a floor without tags the actor keeps the depth it has.", "",
           f"## Handlers the engine calls ({len(handlers)})", "",
           "Functions a room script defines and the engine calls. An actor's are fields of its spawn table (copied",
           "into the actor's table, where a script may also set them later; `EDGE.on_click` is the one of the",
           "actor named EDGE); a global one is a global function of the room's script. Each runs protected: an",
           "error is shown in the script-error dialog and the game goes on. Arguments that are actors are their",
           "tables (`player` is the actor that follows clicks, usually the heroine); where a RESPONSE is read, no",
           "answer counts as RESPONSE.WALKTO.", "",
           "| handler | arguments | where | answer | when and what |", "|---|---|---|---|---|"]
    for name, args, where, answer, what in handlers:
        out.append(f"| `{name}` | {args or '—'} | {where} | {answer or '—'} | {what} |")
    out += ["", f"## Spawn-table fields ({len(fields)})", "",
            "The fields of an actor's spawn table (an entry of `scene_spec.actorlist`, or the table given to",
            "`scene:Spawn`) besides its handlers above. The whole table is kept in the actor's table as",
            "`actorspec`.", "",
            "| field | what it does |", "|---|---|"]
    for name, what in fields:
        out.append(f"| `{name}` | {what} |")
    out += ["", f"## Tables of constants ({len(tables)})", "",
            "Global tables every room's state has, each field a number: `RESPONSE.IGNORE`, `MODE.DIALOG`.", ""]
    for name, what, entries in tables:
        out += [f"### {name}", "", what, "", "| name | value | meaning |", "|---|---|---|"]
        for entry_name, value, meaning in entries:
            out.append(f"| `{name}.{entry_name}` | {value} | {meaning or '—'} |")
        out.append("")
    return out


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

    interface = render_interface()
    out = ["# Room scripting reference", "",
           "The whole interface of a room script: the handlers the engine calls in it, the fields of an actor's",
           "spawn table, the tables of constants, then every function and method it can call: the methods of the",
           "scene, the actors, the bags, the game state, meshes, the audio manager and the physics objects, then",
           "the global functions, each in the order it is bound. Made by `tools/scriptref.py` from the code: the",
           "handlers, fields and tables from the `// script-handler`, `// script-field` and `// script-table`",
           "notes beside the code that calls or reads them (in `game/`), the methods and functions from the",
           "binding code (`game/world/wrap_*.cpp`, `game/framework/wrap_sfxmanager.cpp` and the functions",
           "`tScene::RegisterRoomGlobals` calls): the arguments from each function's C++ declaration, the text",
           "from the comment above its binding line. The test command fails when this file differs from what the",
           "tool makes; after changing a binding or a note, run `python3 tools/scriptref.py`. Do not edit it by",
           "hand.", "",
           "Arguments convert as Lua values do: a missing argument reads as nil, a number where a string is",
           "wanted as that number's text; points, colours and rectangles are tables (`{x = 1, y = 2}`,",
           "`{r = 1, g = 1, b = 1, a = 1}`, `{x = 0, y = 0, w = 10, h = 10}`), missing fields read as 0",
           "(colours: 1). A method called on a table whose object is gone does nothing and returns nothing, and",
           "reports the script error \"Missing base object in Lua function call\" (the script-error dialog and the",
           "log); the script goes on. A value of the wrong kind where a method needs a table or an object raises",
           "a Lua error naming the method and the argument.", ""] + interface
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
    bool Pick(LuaStack& stack);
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
    stack.DefMethod(static_cast<bool (tThing::*)(LuaStack&)>(&tThing::Pick), "Pick");
    stack.RawSetGlobal(str("thing").c_str());
    const char* text = "}";  // a brace in a string, this line's own comment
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
    ("a macro binding", '    // Macro.\n    BIND_METHOD(tThing, Plain);\n', "neither a binding nor known plain code"),
    ("a macro without arguments", "    BIND_ALL_METHODS;\n", "neither a binding nor known plain code"),
    ("a trailing comment", '    stack.DefMethod(&tThing::Plain, "Tail");  // Counts.\n', "at the end of the binding line"),
    ("a trailing block comment", '    // Counts.\n    stack.DefMethod(&tThing::Plain, "Tail"); /* twice */\n',
     "at the end of the binding line"),
    ("'(' on a member with a declaration", '    // (times) counts.\n    stack.DefMethod(&tThing::Plain, "Paren");\n',
     "does not read the Lua stack"),
    ("in a block", '    if (on) { stack.DefMethod(&tThing::Plain, "Late"); }\n', "cannot read"),
    ("a lambda", '    // Lambda.\n    stack.RegisterFunction([](int) {}, "L");\n', "cannot read"),
    ("no comment", '    stack.DefMethod(&tThing::Plain, "Bare");\n', "no comment"),
    ("unknown hand-off", "    RegisterOther(stack);\n", "does not know"),
    ("a closure by hand", "    lua_pushcclosure(L, &Native, 0);\n", "cannot read"),
    ("no end", "    {\n", "no end"),
    ("no declaration", '    // Gone.\n    stack.DefMethod(&tThing::Gone, "Gone");\n', "no declaration"),
]


# The interface notes of the fixture: a spawn file with handlers, fields and
# a lookup that is no handler, and the table file.
FIXTURE_SPAWN = """const char* const kCopiedSpawnFields[] = {
    // script-field tint: its tint.
    "tint",
    "on_poke"};
str FieldString(LuaStack& stack, int index, const char* key)
{
    stack.GetFieldInLuaCall(index, key);
    return stack.ToString(-1);
}
void Spawn()
{
    for (const char* field : kCopiedSpawnFields) {
        ts.GetFieldInLuaCall(spawn, field);
    }
    // script-field name: its name.
    str name = FieldString(ts, spawn, "name");
    // script-handler on_poke(player, actor) -> RESPONSE: a poke.
    // Goes on here.
    stack.GetHook(-1,
                  "on_poke");
    // script-handler on_key(key) global: a key.
    LuaRawLookupGlobal(L, "on_key");
    // script-handler on_wave(actor): a wave, its name in a raw literal "(like this)".
    stack.GetHook(-1, R"(on_wave)");
    LuaRawLookupGlobal(L, "vtable");
}
"""
FIXTURE_ENUMS = """// script-table DIR: directions.
const TEnumEntry kDIR[] = {
    // North.
    {"N", 1},
    {"S", 5}, {nullptr, 0}};
void ExportGameEnumerations(LuaStack& stack)
{
    static const TEnumTable* const kOrder[] = {&kEnumDIR};
}
"""
# Forms of the interface the tool must refuse: (name, file, text replaced,
# replacement, part of the message).
FIXTURE_SPARE = '    LuaRawLookupGlobal(L, "vtable");\n'
FIXTURE_BAD_INTERFACE = [
    ("a handler call without a note", "spawn", '    LuaRawLookupGlobal(L, "vtable");\n',
     '    stack.GetGlobalHook("on_tick");\n', "without a script-handler note"),
    ("a note away from its call", "spawn", '    // script-handler on_key(key) global: a key.\n',
     '    // script-handler on_key(key) global: a key.\n    int unused = 0;\n', "is not beside"),
    ("a field read without a note", "spawn", "    // script-field name: its name.\n", "", "under no script-handler"),
    ("a copied field without a note", "spawn", '    "on_poke"};', '    "on_poke", "glow"};', "has no script-field"),
    ("a table without a note", "enums", "{&kEnumDIR}", "{&kEnumDIR, &kEnumMODE}", "without a script-table note"),
    ("a handler note of another form", "spawn", "on_key(key) global: a key.", "on_key: a key.",
     "a script-handler note reads"),
    ("a handler name through a constant", "spawn", '    LuaRawLookupGlobal(L, "vtable");\n',
     '    constexpr const char* kTick = "on_tick";\n    stack.GetHook(-1, kTick);\n', "cannot read (GetHook with kTick"),
    ("the name's literal on the line after the call's", "spawn", '    LuaRawLookupGlobal(L, "vtable");\n',
     '    stack.GetGlobalHook(\n        "tick");\n', "without a script-handler note"),
    ("a lookup through lua_getfield", "spawn", '    LuaRawLookupGlobal(L, "vtable");\n',
     '    lua_getfield(L, -1, "on_tick");\n', 'names "on_tick"'),
    ("a spawn field read at index -1", "spawn", '    LuaRawLookupGlobal(L, "vtable");\n',
     '    ts.GetFieldInLuaCall(-1, "glow");\n', 'reads the field "glow"'),
    ("an actor-table field read outside the spawn code", "world", "",
     'void Hover(qzLuaTable* table)\n{\n    str tint = table->GetString(\n        "tint");\n}\n', 'names "tint"'),
    ("a field no note names read in another file", "world", "",
     'void Hover(qzLuaTable* table)\n{\n    str tip = table->GetString("tooltip");\n}\n', 'reads the field "tooltip"'),
    ("a handler's name formatted for its lookup", "spawn", FIXTURE_SPARE,
     '    stack.GetHook(-1, StrFormat("on_%s", event).c_str());\n', "cannot read (GetHook with StrFormat"),
    ("a handler's name formatted apart", "spawn", FIXTURE_SPARE, '    const str hook = StrFormat("on_%s", event);\n',
     'builds a handler\'s name from "on_%s"'),
    ("a handler's name added to", "spawn", FIXTURE_SPARE, '    Call(str("on_") + event);\n', 'builds a handler\'s name from "on_"'),
    ("spawn fields in a table of names read by a loop", "spawn", FIXTURE_SPARE,
     '    for (const char* f : kGlowFields) ts.GetFieldInLuaCall(spawn, f);\n', "a loop over kGlowFields"),
    ("spawn fields in a table of names read by a loop in a block", "spawn", FIXTURE_SPARE,
     '    for (const char* f : kGlowFields) {\n        if (f) {\n            ts.GetFieldInLuaCall(spawn, f);\n'
     '        }\n    }\n', "a loop over kGlowFields"),
    ("a field read through a helper taking its name", "world", "",
     'void Glow(LuaStack& s, const char* key)\n{\n    s.GetFieldInLuaCall(-1, key);\n}\n'
     'void Use(LuaStack& s)\n{\n    Glow(s, "glow");\n}\n', 'reads the field "glow"'),
    ("a field read through two helpers", "world", "",
     'void Glow(LuaStack& s, const char* key)\n{\n    s.GetFieldInLuaCall(-1, key);\n}\n'
     'void Shine(LuaStack& s, const str& what)\n{\n    Glow(s, what.c_str());\n}\n'
     'void Use(LuaStack& s)\n{\n    Shine(s, "glow");\n}\n', 'reads the field "glow"'),
    ("a field's name through #define", "spawn", FIXTURE_SPARE, '#define GLOW_FIELD "glow"\n    ts.GetFieldInLuaCall(spawn, GLOW_FIELD);\n',
     "cannot read (GetFieldInLuaCall with GLOW_FIELD"),
    ("a handler's name in a #define", "spawn", FIXTURE_SPARE, '#define TICK_HOOK \\\n    "on_tick"\n', 'names "on_tick"'),
    ("a lookup in a #define", "spawn", FIXTURE_SPARE, '#define LOOK(s, name) s.GetHook(-1, name)\n',
     "cannot read (GetHook with name"),
    ("a handler's lookup by a raw-string literal", "spawn", FIXTURE_SPARE, '    stack.GetHook(-1, R"(on_tick)");\n',
     "calls the script's \"on_tick\" without a script-handler note"),
    ("a field read by a raw-string literal", "spawn", FIXTURE_SPARE, '    ts.GetFieldInLuaCall(spawn, u8R"x(glow)x");\n',
     'reads the field "glow"'),
]


def self_test():
    import tempfile
    names = ("ROOT", "CLASSES", "ROOT_FUNCTION", "FOLLOW", "SPAWN_FILE", "ENUMS_FILE", "HOOK_FOLDER")
    globals_ = globals()
    saved = {name: globals_[name] for name in names}
    failures = []
    try:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "game", "world"))
            globals_.update(ROOT=root, CLASSES=[("thing", "tThing", "game/thing.cpp", ["game/thing.h"], "A thing.")],
                            ROOT_FUNCTION=("tThing::RegisterRoot", "game/thing.cpp"),
                            FOLLOW={"RegisterMore": ("RegisterMore", "game/thing.cpp")},
                            SPAWN_FILE="game/world/spawn.cpp", ENUMS_FILE="game/enums.cpp", HOOK_FOLDER="game/world")

            def write(body=FIXTURE_GOOD, extra="", spawn=FIXTURE_SPAWN, enums=FIXTURE_ENUMS, world=""):
                for path, text in (("thing.h", FIXTURE_HEADER), ("thing.cpp", body), ("other.cpp", extra),
                                   ("world/spawn.cpp", spawn), ("enums.cpp", enums), ("world/other.cpp", world)):
                    with open(os.path.join(root, "game", path), "w", encoding="utf-8") as f:
                        f.write(text)

            def refused(name, expected, **files):
                write(**files)
                try:
                    render()
                    failures.append(f"{name}: read without complaint")
                except RefError as error:
                    if expected not in str(error):
                        failures.append(f"{name}: '{error}' does not say '{expected}'")

            write()
            text = render()
            for row in ("`thing:Plain` | count: number", "`thing:Pick` | name | boolean",
                        "| `thing:Where` | — | point `{x, y}` | Where it is. |",
                        "`Again` | value: number", "`Free` | value: number", "## Global functions (2)",
                        "| `on_poke` | player, actor | actor | RESPONSE | A poke. Goes on here. |",
                        "| `on_key` | key | global | — | A key. |",
                        '| `on_wave` | actor | actor | — | A wave, its name in a raw literal "(like this)". |', "| `tint` | Its tint. |", "| `name` | Its name. |",
                        "| `DIR.N` | 1 | North. |", "| `DIR.S` | 5 | — |"):
                if row not in text:
                    failures.append(f"the good fixture's reference lacks '{row}'")
            anchor = '    // Where it is.\n'
            for name, insert, expected in FIXTURE_BAD:
                refused(name, expected, body=FIXTURE_GOOD.replace(anchor, insert + anchor))
            for name, which, old, new, expected in FIXTURE_BAD_INTERFACE:
                source = {"spawn": FIXTURE_SPAWN, "enums": FIXTURE_ENUMS, "world": ""}[which]
                if old not in source:
                    failures.append(f"{name}: the fixture has no '{old}'")
                refused(name, expected, **{which: source.replace(old, new)})
            refused("a class the tool does not list", "does not list",
                    extra="void tOther::RegisterMethods(LuaStack& stack) {}\n")
            refused("a root without the class tables", "class tables",
                    body=FIXTURE_GOOD.replace("    RegisterClassTables(stack);\n", ""))
    finally:
        globals_.update(saved)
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
