#!/usr/bin/env python3
"""The Lua call check: engine code (platform/, core/, game/) uses the Lua
API functions that can run a script's metamethods, or raise a script's
error, only where a Lua error they raise is caught by Lua itself: inside a
function that Lua called (a native reached through lua_call/lua_pcall, a
lua_CFunction, a binding dispatcher) or inside a protected call (lua_pcall,
lua_cpcall). Anywhere else such an error unwinds across C++ frames and ends
the game.

The functions: lua_getfield, lua_gettable, lua_getglobal, lua_setfield,
lua_settable, lua_setglobal, lua_concat, lua_equal, lua_lessthan,
luaL_callmeta and lua_call; the ones that raise a script's error
themselves (luaL_check..., luaL_opt..., luaL_arg..., luaL_typerror,
luaL_error, lua_error); and the LuaStack members over the first
(GetFieldInLuaCall, SetFieldInLuaCall, GetTableInLuaCall,
SetTableInLuaCall, GetGlobalInLuaCall, SetGlobalInLuaCall; under their
older names GetField, SetField, GetTable, SetTable, GetGlobal and SetGlobal
too). The code is read by libclang (tools/sourcecheck.py): a use is any
reference that resolves to one of them, whatever its spelling: a call, a
macro that expands to one, a function pointer taken from one. A name in a
template that the compiler cannot resolve yet is flagged when it is one of
these names.

A use passes when the function it sits in is marked: a comment line
directly above the function's definition (above its template line, if any)
that says

    // lua-call-safe: <why every call in it runs inside a Lua call or a
    // protected call>

(above its attribute lines too; a mark that gives no reason passes
nothing), or when ALLOWED below names its file
(every function in it) or its file and function (qualified by its classes,
without namespaces), with the reason. A lambda is covered by the mark of
the function it is written in only when it runs there (called at once, or
kept in a local variable that is only called); one the function keeps for
C++ to run later is an owner of its own ("F::<lambda>"), marked above its
own line or flagged.

The marks are checked too: a marked function may be reached only from Lua
(its address passed, not kept: to lua_pushcclosure, a binding's DefMethod,
lua_sethook, a registration table) when it is a native (int (lua_State*),
with a bound native's payload pointer too, int (LuaStack&), a hook), or
called from marked (or listed) code. A call from unmarked code, its address
kept where C++ can call it later (a variable, a member, a std::function),
or the address of a marked function that is no native is flagged.
Everything else is printed with its file, line and function, and the check
exits 1. The safe forms need no mark: LuaRawLookup/LuaRawSetField (no
script code runs) and LuaProtectedGetField/LuaProtectedSetField (under
protection), in core/script/luawrappers.h, and the LuaStack members over
them.

A line of engine code that tests the compiler (__clang__, __GNUC__,
__SANITIZE_THREAD__, __has_feature, any macro clang predefines otherwise
than gcc) fails the check too: the code is read through clang in every
configuration, so what only gcc builds there would pass unread
(tools/sourcecheck.py).

Before the tree, a self-test runs the check on tools/checks_fixtures/luacalls
and compares what it says with FIXTURE_EXPECTED. Run from anywhere;
--self-test runs the self-test alone, --list also lists every use that
passed with its reason, --root DIR checks another checkout."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sourcecheck  # noqa: E402

TAG = "luacalls.py"
MARK = "lua-call-safe:"

# Where a use is safe without a mark in the code: (file, function) with the
# reason; a function of None takes in the whole file.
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

FUNCTIONS = {"lua_getfield", "lua_gettable", "lua_getglobal", "lua_setfield", "lua_settable", "lua_setglobal",
             "lua_concat", "lua_equal", "lua_lessthan", "luaL_callmeta", "lua_call"}
# The functions that raise a script's error themselves (an argument of the
# wrong type, a message): luaL_check..., luaL_opt..., luaL_arg...,
# luaL_error, luaL_typerror, lua_error.
RAISING = re.compile(r"luaL_(check|opt|arg)\w*|luaL_typerror|luaL_error|lua_error")
STACK_MEMBERS = {f"{verb}{what}{tail}" for verb in ("Get", "Set") for what in ("Field", "Table", "Global")
                 for tail in ("", "InLuaCall")}
WORDS = r"|".join(sorted(FUNCTIONS | STACK_MEMBERS)) + "|" + RAISING.pattern
# A function whose address goes to Lua: a lua_CFunction (with the payload
# pointer of a bound native, too), a method a binding table calls with the script's stack, a hook (lua_sethook).
NATIVE = re.compile(r"int \((struct )?lua_State \*(, void \*)?\)( const)?|int \((\w+::)*LuaStack &\)( const)?"
                    r"|void \((struct )?lua_State \*, (struct )?lua_Debug \*\)")


def checked(fact):
    """The name the use is reported under, or None when it is not one."""
    if fact.kind == "ref":
        if fact.name in FUNCTIONS or RAISING.fullmatch(fact.name):
            return fact.name
        if fact.simple in STACK_MEMBERS and fact.name == "LuaStack::" + fact.simple:
            return fact.name
    elif fact.kind == "unresolved" and (fact.simple in FUNCTIONS | STACK_MEMBERS or RAISING.fullmatch(fact.simple)):
        return fact.simple + " (unresolved)"
    return None


def uses(tree, allowed):
    root = tree.root

    def safe(path, owner, line):
        if owner is None:
            return None
        reason = sourcecheck.marked(root, path, line, MARK)
        return reason if reason is not None else allowed.get((path, owner)) or allowed.get((path, None))
    for f in tree.facts:
        call = checked(f)
        if call:
            yield f.path, f.line, call, f.owner, safe(f.path, f.owner, f.owner_line) if f.owner else None
    # Who reaches a marked function: Lua (its address passed as a native or
    # a table entry), or code that is itself marked (or listed by name).
    marked = {f.qualified: f for f in tree.facts if f.kind == "def" and sourcecheck.marked(root, f.path, f.line, MARK)}
    by_simple = {}
    for m in marked.values():
        by_simple.setdefault(m.simple, []).append(m)
    for f in tree.facts:
        target = marked.get(f.qualified) if f.kind == "ref" else None
        if f.kind == "unresolved":
            # A name in a template: a marked function of that name, free or
            # of a class the name is spelt with.
            words = set(sourcecheck.WORD.findall(f.note or ""))
            target = next((m for m in by_simple.get(f.simple, ())
                           if "::" not in m.name or m.name.split("::")[-2] in words), None)
        if target is None:
            continue
        if f.use == "call":
            if not safe(f.path, f.owner, f.owner_line):
                yield f.path, f.line, f"{target.name} (marked, called from unmarked code)", f.owner, None
        elif f.use == "kept":
            yield f.path, f.line, f"{target.name} (marked, kept where C++ can call it later)", f.owner, None
        elif not NATIVE.fullmatch(target.note or ""):
            yield f.path, f.line, f"{target.name} (marked, its address taken for C++)", f.owner, None


def words(root):
    """The words whose units are read: the functions', and the names of the
    marked functions (for their callers)."""
    return re.compile("|".join([WORDS] + sorted(sourcecheck.marked_names(root, MARK))))


def check(root, allowed, out, jobs=None, database=None, also=()):
    """Prints each use outside a Lua call or protected call; answers their
    number, the safe uses (file, line, call, function, reason) and the
    tree read. The units of the words in also are parsed in the same pass
    (the other checks', see sourcecheck.Tree.load)."""
    return sourcecheck.run_check(
        TAG, root, words(root), lambda tree: uses(tree, allowed), {}, out,
        "runs outside a Lua call and a protected call (a script's error would cross C++ frames); use the raw or "
        f"protected form (luawrappers.h), or mark the function '// {MARK} <why>' (a marked function is reached "
        f"only from Lua or from marked code)", jobs, database, also)


# What the check says on tools/checks_fixtures/luacalls: every line it
# flags, as "file:line: call in function" (or "outside any function"), and
# every use that passes, as "file:line: call in function: pass".
FIXTURE_ALLOWED = {("core/lua/allowed.cpp", "Listed"): "fixture"}
FIXTURE_EXPECTED = {
    # The plain forms, unmarked.
    "core/lua/plain.cpp:5: lua_getfield in Plain",
    "core/lua/plain.cpp:6: LuaStack::GetField in Old",
    "core/lua/plain.cpp:7: lua_settable in Holder::Member",
    # A digit separator, and two headers of one function under #if/#else,
    # lose no place: the functions after them are read.
    "core/lua/lostplace.cpp:6: lua_getfield in AfterSeparator",
    "core/lua/lostplace.cpp:16: lua_setfield in TwoHeaders",
    "core/lua/lostplace.cpp:19: lua_gettable in AfterTwoHeaders",
    # luaL_callmeta; a function pointer; a macro from a header; lua_call
    # of a library opener.
    "core/lua/missed.cpp:6: luaL_callmeta in CallMeta",
    "core/lua/missed.cpp:11: lua_getfield in Pointer",
    "core/lua/missed.cpp:17: lua_getfield in FromMacro",
    "core/lua/missed.cpp:23: lua_call in OpenLibrary",
    # A template's name is its own, not "typename"; a namespace-scope
    # initialiser runs outside every function.
    "core/lua/missed.cpp:29: lua_getfield in Templated",
    "core/lua/missed.cpp:33: lua_concat outside any function",
    # The marked ones pass, an operator() too.
    "core/lua/marked.cpp:7: lua_gettable in Marked: pass",
    "core/lua/marked.cpp:8: LuaStack::SetGlobalInLuaCall in Marked: pass",
    "core/lua/marked.cpp:15: lua_equal in Functor::operator(): pass",
    "core/lua/allowed.cpp:3: lua_lessthan in Listed: pass",
    # The calls that raise a script's error themselves, macros over them
    # too.
    "core/lua/raising.cpp:5: luaL_checknumber in Raises",
    "core/lua/raising.cpp:6: luaL_optinteger in Raises",
    "core/lua/raising.cpp:7: luaL_checklstring in Raises",
    "core/lua/raising.cpp:8: luaL_argerror in Raises",
    "core/lua/raising.cpp:9: luaL_error in Raises",
    "core/lua/raising.cpp:10: lua_error in Raises",
    # A marked function is reached only from Lua (pushed, a table entry, a
    # protected call) or from marked code; a call from unmarked code, a
    # std::function or a pointer that C++ can call later are flagged. The
    # lambda a marked function stores is not marked; the one it runs at
    # once is. A mark above an attribute line is found.
    "core/lua/callers.cpp:8: lua_getfield in Helper: pass",
    "core/lua/callers.cpp:20: Helper (marked, called from unmarked code) in Direct",
    "core/lua/callers.cpp:22: Helper (marked, kept where C++ can call it later) in Keeps",
    "core/lua/callers.cpp:23: Native (marked, kept where C++ can call it later) outside any function",
    "core/lua/callers.cpp:27: lua_getfield in Stores::<lambda>",
    "core/lua/callers.cpp:28: lua_setfield in Stores: pass",
    "core/lua/callers.cpp:36: luaL_error in WithAttribute: pass",
    # Code that only the play build (NDEBUG) compiles is read.
    "core/lua/config.cpp:8: lua_getfield in Checked",
    # Code only gcc builds is refused: clang, the reader, takes the other
    # branch of a compiler test, and answers its questions about itself.
    "core/lua/gcconly.cpp:6: __clang__ (a compiler test)",
    "core/lua/gcconly.cpp:12: __SANITIZE_THREAD__ (a compiler test)",
    "core/lua/gcconly.cpp:16: __has_feature (a compiler test)",
    # gcc-only forms a scan of lines would miss: a name pasted in a
    # condition (refused), one split by a line splice or behind digit
    # separators or between raw strings (read), a header's presence, a C
    # library macro that the compilers are given their own way.
    "core/lua/gcconly.cpp:21: LUA_FIXTURE_PASTE (a condition the checks cannot read)",
    "core/lua/gcconly.cpp:25: __GNUC__ (a compiler test)",
    "core/lua/gcconly.cpp:30: __GNUC__ (a compiler test)",
    "core/lua/gcconly.cpp:34: __has_include (a compiler test)",
    "core/lua/gcconly.cpp:39: __HAVE_FLOAT128 (a compiler test)",
    "core/lua/gcconly.cpp:43: __GNUC__ (a compiler test)",
    # A mark with no reason passes nothing.
    "core/lua/reasons.cpp:6: luaL_error (its mark gives no reason) in NoReason",
    # A reason is words: a dash is none.
    "core/lua/reasons.cpp:9: luaL_error (its mark gives no reason) in Dash",
}


def self_test():
    """The check on its fixture: each form says what FIXTURE_EXPECTED says,
    and nothing else (comments, strings, tests/, other classes' methods of
    the same names say nothing)."""
    return sourcecheck.fixture_self_test(
        TAG, "luacalls", lambda root, out: check(root, FIXTURE_ALLOWED, out, jobs=2), FIXTURE_EXPECTED)


def main():
    def report(bad, passed, tree):
        read = (f"({tree.parsed} of {tree.units} units parsed, {tree.parsed_for_others} more for the other check, "
                f"the rest kept or holding no such name; "
                f"{tree.configured} read in the play and ThreadSanitizer configurations too)")
        if bad:
            print(f"tools/{TAG}: {bad} use(s) that can raise a script's error outside a Lua call or a "
                  f"protected call {read}")
        else:
            print(f"tools/{TAG}: {len(passed)} uses that can raise a script's error, each inside a Lua call or "
                  f"a protected call {read}")
    return sourcecheck.run_main(
        TAG, self_test, lambda root: check(root, ALLOWED, sys.stdout, also=sourcecheck.other_words(TAG, root)),
        report)


if __name__ == "__main__":
    sys.exit(main())
