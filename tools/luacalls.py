#!/usr/bin/env python3
"""The Lua call check: engine code (platform/, core/, game/) calls the Lua API
functions that can run a script's metamethods only where a Lua error they
raise is caught by Lua itself: inside a function that Lua called (a native
reached through lua_call/lua_pcall, a lua_CFunction, a binding dispatcher)
or inside a protected call (lua_pcall, lua_cpcall). Anywhere else such an
error unwinds across C++ frames and ends the game.

The calls: lua_getfield, lua_gettable, lua_getglobal, lua_setfield,
lua_settable, lua_setglobal, lua_concat, lua_equal, lua_lessthan, and the
LuaStack members over them (GetFieldInLuaCall, SetFieldInLuaCall,
GetTableInLuaCall, SetTableInLuaCall, GetGlobalInLuaCall,
SetGlobalInLuaCall; under their older names GetField, SetField, GetTable,
SetTable, GetGlobal and SetGlobal too, on a value declared as a LuaStack, so
that a branch older than the rename is checked as well).

A call passes when its function is marked: a comment line directly above the
function's definition that says

    // lua-call-safe: <why every call in it runs inside a Lua call or a
    // protected call>

or when ALLOWED below names its file (every function in it) or its file and
function, with the reason. Everything else is printed with its file, line
and function, and the check exits 1. The safe forms need no mark:
LuaRawLookup/LuaRawSetField (no script code runs) and
LuaProtectedGetField/LuaProtectedSetField (under protection), in
core/script/luawrappers.h, and the LuaStack members over them.

Before the tree, a self-test checks the checker on a small fixture made in
memory. Run from anywhere; --self-test runs the self-test alone, --list
also lists every call that passed with its reason, --root DIR checks
another checkout."""
import os
import re
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("platform", "core", "game")
EXTENSIONS = (".cpp", ".h", ".hpp", ".cc", ".c")

# Where a call is safe without a mark in the code: (file, function) with the
# reason; a function of None takes in the whole file. Function names are
# qualified with their class as written ("TScript::Settle").
ALLOWED = {
    ("game/framework/luastack.h", None):
        "the LuaStack members themselves (...InLuaCall); each caller of them is checked",
    ("core/script/luawrappers.cpp", "ProtectedGetKey"):
        "runs only as the function that LuaProtectedGetKey calls through lua_pcall",
    ("core/script/luawrappers.cpp", "ProtectedSetKey"):
        "runs only as the function that LuaProtectedSetKey calls through lua_pcall",
    ("core/script/script.cpp", "SearchLuaModule"):
        "the module searcher: a lua_CFunction that only 'require' calls, from Lua",
    ("game/world/sceneload.cpp", "tScene::ReadSpawnTable"):
        "runs only inside the lua_pcall of ReadSpawnTableProtected (Spawn)",
    ("game/world/sceneload.cpp", "tScene::ReadRoom"):
        "runs only inside the lua_cpcall of tScene::ReadRoomProtected (LoadSceneSpec)",
    ("game/world/sceneload.cpp", "tScene::ReadSceneSpec"):
        "called only by tScene::ReadRoom, inside the lua_cpcall of ReadRoomProtected",
    ("game/world/sceneload.cpp", "FieldString"):
        "called only by tScene::ReadSpawnTable, which runs inside the lua_pcall of ReadSpawnTableProtected",
}

MARK = "lua-call-safe:"
RAW_CALL = re.compile(r"\b(lua_(?:getfield|gettable|getglobal|setfield|settable|setglobal|concat|equal|lessthan))\s*\(")
NEW_MEMBER = re.compile(r"\b((?:Get|Set)(?:Field|Table|Global)InLuaCall)\s*\(")
OLD_MEMBER = re.compile(r"(?:\b(\w+)\s*(?:\.|->)\s*)?\b((?:Get|Set)(?:Field|Table|Global))\s*\(")
STACK_DECL = re.compile(r"\bLuaStack\s*[&*]?\s*(\w+)\s*[;,)=({\[]")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "catch", "decltype", "alignof", "noexcept",
            "static_assert", "defined", "operator"}


def strip(text):
    """Comments, string and character literals blanked out (line breaks
    kept), so that positions and line numbers stay those of the file."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                j = n if end < 0 else end + len(m.group(1)) + 2
                out.append(re.sub(r"[^\n]", " ", text[i:j]))
                i = j
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def function_name(header):
    """The name a function definition's header gives, qualified as written;
    None when the header defines no function."""
    if "=" in header.split("(")[0] and "operator" not in header:
        # A variable initialised by a lambda: named by the variable.
        m = re.search(r"(\w+)\s*(?:\[[^\]]*\])?\s*=", header)
        return m.group(1) if m and "(" in header else None
    depth = 0
    for k, c in enumerate(header):
        if c == "(":
            if depth == 0:
                m = re.search(r"((?:\w+\s*::\s*)*~?\w+)\s*$", header[:k])
                if m and m.group(1).split("::")[-1].strip() not in KEYWORDS:
                    return re.sub(r"\s+", "", m.group(1))
                if re.search(r"operator\s*\S+\s*$", header[:k]):
                    return re.search(r"((?:\w+::)*operator\s*\S+)\s*$", header[:k]).group(1)
                return None
            depth += 1
        elif c == ")":
            depth -= 1
    return None


def functions(code):
    """(name, first line of its header, last line, header start offset) of
    every outermost function body in the stripped code, with the calls'
    offsets attributed through `owner(offset)`."""
    spans = []  # (start offset, end offset, name, header offset)
    stack = []  # (kind, name, header offset, open offset)
    boundary = 0
    last_closed = None  # (kind, name, header offset, end offset)
    for k, c in enumerate(code):
        if c == ";":
            boundary = k + 1
            last_closed = None
        elif c == "{":
            raw = code[boundary:k]
            header = " ".join(line for line in raw.split("\n") if not line.lstrip().startswith("#")).strip()
            head_at = boundary + (len(raw) - len(raw.lstrip()))
            in_function = any(kind == "function" for kind, _, _, _ in stack)
            if in_function:
                kind, name = "inner", None
            elif re.search(r"\bnamespace\b", header) or re.match(r"extern\s*\"\s*\"$", header):
                kind, name = "scope", None
            elif "(" not in header and re.search(r"\b(class|struct|union|enum)\b", header):
                m = re.search(r"\b(?:class|struct|union|enum)\s+(?:class\s+|struct\s+)?(?:\[\[[^\]]*\]\]\s*)?(\w+)", header)
                kind, name = "scope", (m.group(1) if m else None)
            elif last_closed and last_closed[0] == "function" and "(" not in header:
                # A constructor's brace initialiser closed the block taken
                # for its body: the body is still to come.
                kind, name, head_at = "function", last_closed[1], last_closed[2]
                spans.pop()
            else:
                name = function_name(header)
                kind = "function" if name else "inner"
                if name:
                    outer = [n for kd, n, _, _ in stack if kd == "scope" and n]
                    if outer and "::" not in name:
                        name = "::".join(outer + [name])
            stack.append((kind, name, head_at, k))
            boundary = k + 1
            last_closed = None
        elif c == "}":
            if stack:
                kind, name, head_at, opened = stack.pop()
                if kind == "function":
                    spans.append((head_at, k, name))
                last_closed = (kind, name, head_at, k)
            boundary = k + 1
    return spans


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def marked(lines, header_line):
    """The reason of a lua-call-safe mark in the comment lines directly above
    the line where a function's header starts (the mark's line and the
    comment lines after it), else None."""
    i = header_line - 2
    block = []
    while i >= 0 and lines[i].lstrip().startswith("//"):
        block.insert(0, lines[i].lstrip()[2:].strip())
        i -= 1
    for k, body in enumerate(block):
        if body.startswith(MARK):
            return " ".join([body[len(MARK):].strip()] + block[k + 1:]).strip()
    return None


def stack_names(root, path, code):
    """Names declared as LuaStack values, references or pointers in the file
    and in the header of the same name beside it."""
    names = set(STACK_DECL.findall(code))
    base, ext = os.path.splitext(path)
    if ext != ".h" and os.path.exists(os.path.join(root, base + ".h")):
        names |= set(STACK_DECL.findall(strip(open(os.path.join(root, base + ".h"), errors="replace").read())))
    return names


def scan_file(root, path):
    """Every metamethod-running call of the file: (line, call, function name,
    mark reason or None)."""
    text = open(os.path.join(root, path), errors="replace").read()
    code = strip(text)
    lines = text.split("\n")
    spans = functions(code)
    stacks = stack_names(root, path, code)

    def owner(offset):
        for start, end, name in spans:
            if start <= offset <= end:
                return name, line_of(text, start)
        return None, None

    found = []
    for m in RAW_CALL.finditer(code):
        found.append((m.start(1), m.group(1)))
    for m in NEW_MEMBER.finditer(code):
        found.append((m.start(1), m.group(1)))
    for m in OLD_MEMBER.finditer(code):
        receiver, member = m.group(1), m.group(2)
        if receiver is not None:
            if receiver in stacks:
                found.append((m.start(2), receiver + "." + member))
        else:
            name, _ = owner(m.start(2))
            if name and name.startswith("LuaStack::") and "." not in code[max(0, m.start(2) - 2):m.start(2)]:
                found.append((m.start(2), member))
    calls = []
    for offset, call in sorted(found):
        name, head = owner(offset)
        reason = marked(lines, head) if head else None
        calls.append((line_of(text, offset), call, name, reason))
    return calls


def engine_files(root):
    for top in FOLDERS:
        for dp, _, fns in os.walk(os.path.join(root, top)):
            for fn in sorted(fns):
                if fn.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(dp, fn), root)


def check_calls(root, allowed, out, scan, complaint):
    """Runs scan (path -> (line, call, function, reason or None)) over the
    engine's files; writes complaint(path, line, call, function) for each
    call neither marked nor allowed. Answers their number and the list of
    passed calls (file, line, call, function, reason)."""
    bad = 0
    passed = []
    used = set()
    for path in sorted(engine_files(root)):
        for line, call, name, reason in scan(root, path):
            why = reason
            if why is None:
                for key in ((path, name), (path, None)):
                    if key in allowed:
                        why = allowed[key]
                        used.add(key)
                        break
            if why is None:
                out.write(complaint(path, line, call, name))
                bad += 1
            else:
                passed.append((path, line, call, name, why))
    for key in sorted(set(allowed) - used, key=str):
        out.write(f"tools/{os.path.basename(sys.argv[0] or 'check')}: note: the allowed entry {key} matches nothing\n")
    return bad, passed


def check(root, allowed, out):
    """Prints each call outside a Lua call or protected call; answers their
    number and the list of safe calls (file, line, call, function, reason)."""
    def complaint(path, line, call, name):
        where = f"in {name}" if name else "outside any function"
        return (f"{path}:{line}: {call} {where}: runs outside a Lua call and a protected call "
                f"(a script's metamethod error would cross C++ frames); use the raw or protected form "
                f"(luawrappers.h), or mark the function '// {MARK} <why>'\n")
    return check_calls(root, allowed, out, scan_file, complaint)


def run_fixture(fixture, run):
    """Writes the fixture's files into a fresh folder and answers run(root,
    out) with the set of (file, line, call, function) that run flagged
    (anything else it wrote but a note counts as ("?", 0, text, ""))."""
    with tempfile.TemporaryDirectory() as root:
        for path, body in fixture.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(body.lstrip("\n"))
        flagged = set()

        class Out:
            def write(self, line):
                m = re.match(r"(\S+):(\d+): (\S+) in (\S+):", line)
                if m:
                    flagged.add((m.group(1), int(m.group(2)), m.group(3), m.group(4)))
                elif ": note: " not in line:
                    flagged.add(("?", 0, line, ""))

        result = run(root, Out())
        return flagged, result


def run_main(name, self_test, check_all, report):
    """The command line shared by the source checks: --root <checkout>,
    --self-test, --list. report(bad, passed) prints the closing line."""
    root = ROOT
    args = sys.argv[1:]
    if "--root" in args[:-1]:
        # Another checkout (the default is the one holding this script).
        root = os.path.abspath(args[args.index("--root") + 1])
    if not self_test():
        return 1
    if "--self-test" in args:
        print(f"tools/{name}: self-test passed")
        return 0
    bad, passed = check_all(root)
    if "--list" in args:
        for path, line, call, function, why in passed:
            print(f"{path}:{line}: {call} in {function}: {why}")
    report(bad, passed)
    return 1 if bad else 0


FIXTURE = {
    "core/a/plain.cpp": """
// A plain call and an old-name LuaStack call, neither marked.
void Plain(lua_State* L) { lua_getfield(L, -1, "x"); }
void Old(LuaStack& stack) { stack.GetField(-1, "x"); }
struct Holder { void Member(lua_State* L) { lua_settable(L, 1); } };
// A comment that says lua_setglobal(L, "x") is no call; nor is a string:
const char* kText = "lua_concat(L, 2)";
""",
    "core/a/marked.cpp": """
// lua-call-safe: the fixture's native, called by Lua only
int Marked(lua_State* L)
{
    lua_gettable(L, 1);
    auto inner = [&] { LuaStack s(L); s.SetGlobalInLuaCall("g"); };
    return 1;
}
// Tables that are not stacks have methods of the same names.
void Other(TLuaTable& table) { delete table.GetTable("font"); }
Foo::Foo(lua_State* L) : m_a(1), m_b{2} { lua_equal(L, 1, 2); }
""",
    "core/a/allowed.cpp": "int Listed(lua_State* L) { lua_lessthan(L, 1, 2); return 0; }\n",
    "tests/a/ignored.cpp": "void Test(lua_State* L) { lua_getfield(L, 1, \"x\"); }\n",
}
FIXTURE_FLAGGED = {
    ("core/a/plain.cpp", 2, "lua_getfield", "Plain"),
    ("core/a/plain.cpp", 3, "stack.GetField", "Old"),
    ("core/a/plain.cpp", 4, "lua_settable", "Holder::Member"),
    ("core/a/marked.cpp", 10, "lua_equal", "Foo::Foo"),
}


def self_test():
    """The checker on the fixture: the plain and unmarked calls are flagged
    (with their functions), the marked function's and the allowed file's
    calls pass, and tests/, comments, strings and other classes' methods of
    the same names are not looked at."""
    flagged, (bad, safe) = run_fixture(
        FIXTURE, lambda root, out: check(root, {("core/a/allowed.cpp", "Listed"): "fixture"}, out))
    expected = set(FIXTURE_FLAGGED)
    safe_calls = {(p, c) for p, _, c, _, _ in safe}
    want_safe = {("core/a/marked.cpp", "lua_gettable"), ("core/a/marked.cpp", "SetGlobalInLuaCall"),
                 ("core/a/allowed.cpp", "lua_lessthan")}
    ok = flagged == expected and bad == len(expected) and safe_calls == want_safe
    if not ok:
        sys.stdout.write(f"tools/luacalls.py: self-test failed\n  flagged {sorted(flagged)}\n"
                         f"  expected {sorted(expected)}\n  safe {sorted(safe_calls)}\n"
                         f"  expected safe {sorted(want_safe)}\n")
    return ok


def main():
    def report(bad, safe):
        if bad:
            print(f"tools/luacalls.py: {bad} call(s) that can run a script's metamethod outside a Lua call "
                  f"or a protected call")
        else:
            print(f"tools/luacalls.py: {len(safe)} metamethod-running calls, each inside a Lua call or a "
                  f"protected call")
    return run_main("luacalls.py", self_test, lambda root: check(root, ALLOWED, sys.stdout), report)


if __name__ == "__main__":
    sys.exit(main())
