"""What the source checks (tools/luacalls.py, tools/lockpairs.py) share: the
engine's code read as the compiler reads it, through libclang (Debian's
python3-clang-14) over the clang build's compile commands
(build-asan/compile_commands.json; tools/test.sh configures that build and
makes its generated headers before the checks).

Each translation unit of the engine (platform/, core/, game/) that can hold
a use of a checked function is parsed, in parallel, and every use of a
function in the engine's own files is taken as a fact: where it is, the
function it resolves to (its qualified name; for a member, its class and
whether that class can be locked), and the function definition it sits in
(the "owner", with the line where its definition starts, for the marks
above it). A use is any reference: a call, a function's address taken
(`&lua_getfield`, `&TMutex::Unlock`), a call through a base class or a
qualified name. Macros are expanded (a use inside a macro counts where the
macro is used); `new` of a class, and calls whose arguments matter
(flock's LOCK_UN), are facts too. A name the compiler cannot resolve (a
call in a template that depends on its parameters) is a fact of its own, so
that a check can refuse it rather than pass it.

The project builds three configurations (CONFIGURATIONS): the database's
(clang, Debug, AddressSanitizer and UBSan), the play build (gcc, -O2
-DNDEBUG) and the ThreadSanitizer build (gcc, Debug); the reader is clang
in all three. The macros each configuration's compiler predefines (with the
standard library's feature macros) are asked of the compilers, and kept
with the facts under the hash of the compiler and its options.
A unit whose code can differ between the configurations (its file or an
engine header it includes names a macro that clang predefines differently
in them: NDEBUG, __OPTIMIZE__, __NO_INLINE__, say) is parsed in each, with
its flags; the facts of all are merged. Other units read the same engine
code in every configuration (a system macro such as assert only drops code
under NDEBUG). What clang cannot read as gcc builds it is refused instead:
a line of engine code naming a macro that clang predefines otherwise than
gcc in a configuration gcc builds (__clang__, __GNUC__, __SANITIZE_THREAD__,
a language feature's macro), one of the compilers' questions about
themselves (__has_feature, __has_builtin, __has_attribute, __has_include
...), a macro of the standard library's headers that asks one
(__GNUC_PREREQ), or a macro of a header the engine includes that the two
compilers define to mean something else (glibc's __HAVE_FLOAT128), is
reported, and the check fails; so is a condition (#if, #elif) that names a
macro pasting tokens (##), whose name the text does not hold. The lines are
read as the compiler reads them: line splices joined first, a number with
digit separators (1'000) and a raw string read as one. (Reading the gcc configurations with gcc's
predefined macros, clang's left out, does not work: the system headers then
take gcc's branches, which clang 14 does not parse.)

Besides the uses, the facts say what the checks need of a use's place: a
call or an address taken (kept in a variable or passed on), a lock that a
guard adopts in the next statement, a guard moved or kept where no block
ends it, every function definition (for the marks), and which lambdas run
where they are written.

A unit is left unparsed only when neither its file nor any engine header it
includes contains a word the checks look for in its code (their names, and
the names of macros whose bodies hold one; a word in a comment is no use);
a header with such a word is read through one unit that includes it. Every
engine source file must be compiled by the build or included by a file
that is; one that is not, a unit that does not parse, or a compile database
that is missing, fails the check: nothing is passed unread.

Each unit is parsed once for both checks: the first check to run parses the
units the other one's words choose too, in the same pass (the largest
first), and keeps their facts for it (in ~/.cache/tillory/sourcecheck/,
or $TILLORY_CHECK_CACHE, under the hash of the unit's flags with the tree's
path left out, the engine files it includes and this module: every clone of
the tree shares them; facts no run read for 30 days are removed).
A unit is parsed as a precompiled header's text is, without the work the
compiler does at its end (instantiating the function templates it uses,
defining the defaulted members it uses), which the walk, reading the code
as written, never sees. The standard library's headers go into one
precompiled header per set of the flags they can depend on (a unit's
flags less its include paths), made side by side, and only for a set that
at least three units use, so that each unit parses only the engine's code
and the other libraries' headers."""
import hashlib
import json
import multiprocessing
import os
import pickle
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

try:
    import clang.cindex as cindex
except ImportError:
    # Debian's bindings, when python3 is another installation.
    sys.path.append("/usr/lib/python3/dist-packages")
    import clang.cindex as cindex

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("platform", "core", "game")
SOURCE_EXTENSIONS = (".cpp", ".cc", ".cxx", ".c", ".c++")
HEADER_EXTENSIONS = (".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp", ".tpp")
LIBCLANG = "/usr/lib/llvm-14/lib/libclang-14.so.1"
COMPILER = "clang++-14"

FUNCTION_KINDS = {"FUNCTION_DECL", "CXX_METHOD", "CONSTRUCTOR", "DESTRUCTOR", "CONVERSION_FUNCTION",
                  "FUNCTION_TEMPLATE"}
REFERENCE_KINDS = {"DECL_REF_EXPR", "MEMBER_REF_EXPR", "OVERLOADED_DECL_REF"}
SCOPE_KINDS = {"NAMESPACE", "LINKAGE_SPEC", "UNEXPOSED_DECL"}
CLASS_KINDS = {"CLASS_DECL", "STRUCT_DECL", "CLASS_TEMPLATE", "CLASS_TEMPLATE_PARTIAL_SPECIALIZATION", "UNION_DECL"}
# Calls whose arguments a check reads (their tokens go into the fact).
ARGUMENT_CALLS = {"flock", "fcntl", "lockf"}
# Methods that make a class one that can be locked.
LOCKING_METHODS = {"Lock", "lock", "lock_shared", "try_lock", "LockRect", "TryLock"}
# Calls that take a lock: a fact of one of these says whether the statement
# after it (or the first of an if's branch it is the condition of) hands
# the lock to a guard made with std::adopt_lock.
TAKING_CALLS = {"Lock", "lock", "lock_shared", "try_lock", "try_lock_shared", "try_lock_for", "try_lock_until",
                "TryLock", "LockRect"}
# The guards: a declaration that keeps one where no block ends it (a member,
# a static, an element of a container) and a guard moved anywhere but into
# a local guard or a return are facts.
GUARD_TYPES = re.compile(r"\b(unique_lock|shared_lock|lock_guard|scoped_lock|TMutexLock|TMutexRelease|TPixelLock"
                         r"|TGpuLevelLock|TSoundBufferLock|TFileRangeLock)\b")


class Fact:
    """One use in the engine's code. kind: "ref" (a function it resolves
    to), "unresolved" (a name the compiler could not resolve yet), "new" (a
    class created with new). name: the function's qualified name without
    namespaces ("TMutex::Unlock", "lua_getfield") or the class's; simple:
    its last part; lockable: a member of a class that has a locking method
    (its own or a base's); owner: the function definition it sits in
    (qualified without namespaces; None at namespace scope; a lambda that
    C++ may keep and run later is an owner of its own, "F::<lambda>");
    owner_line: the first line of that definition (its template line, if
    any); args: the argument tokens of an ARGUMENT_CALLS call; use: "call"
    (the function is called there), "value" (its address is passed: an
    argument, a table entry) or "kept" (its address is stored where C++ can
    call it later: a variable, a member, a std::function); note: for a value, the function's type
    ("int (lua_State *)"); for a name not resolved, its tokens; for a
    TAKING_CALLS call, "adopted" when a guard
    made with std::adopt_lock takes the lock over in the next statement,
    "guards" when it locks guards (std::lock over deferred unique_locks).
    Kinds besides: "def" (a function definition: name, line; note: its
    type), "move" (a
    guard moved where no block of the function ends it; name: its type),
    "store" (a declaration keeping a guard past a block: a member, a static,
    an element; name: its type)."""
    __slots__ = ("path", "line", "column", "kind", "name", "simple", "qualified", "lockable", "owner",
                 "owner_line", "args", "use", "note")

    def __init__(self, **values):
        for k in self.__slots__:
            setattr(self, k, values.get(k))

    def key(self):
        return tuple(getattr(self, k) for k in self.__slots__ if k != "args") + (tuple(self.args or ()),)


def _load_library():
    if not cindex.Config.loaded and os.path.exists(LIBCLANG):
        cindex.Config.set_library_file(LIBCLANG)


_KIND_NAMES = {}


def _kind(cursor):
    """The name of the cursor's kind ("CALL_EXPR"): cursor.kind.name, read
    through a table (the walk asks it of every node)."""
    name = _KIND_NAMES.get(cursor._kind_id)
    if name is None:
        name = _KIND_NAMES[cursor._kind_id] = cursor.kind.name
    return name


def _relative(root, path):
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    return None if rel.startswith("..") else rel


def _engine(rel):
    return rel is not None and rel.split(os.sep)[0] in FOLDERS


def _qualified(cursor, with_namespaces=False):
    parts = []
    c = cursor
    while c is not None and _kind(c) != "TRANSLATION_UNIT":
        if _kind(c) == "NAMESPACE" and not with_namespaces:
            pass
        elif _kind(c) == "LINKAGE_SPEC":
            pass
        elif c.spelling:
            parts.append(c.spelling)
        c = c.semantic_parent
    return "::".join(reversed(parts))


def _lockable(cls, seen=None):
    """Whether the class or one of its bases has a locking method."""
    if cls is None:
        return False
    seen = seen if seen is not None else set()
    usr = cls.get_usr()
    if usr in seen:
        return False
    seen.add(usr)
    defn = cls.get_definition() or cls
    for child in defn.get_children():
        kind = _kind(child)
        if kind in ("CXX_METHOD", "FUNCTION_TEMPLATE") and child.spelling in LOCKING_METHODS:
            return True
        if kind == "CXX_BASE_SPECIFIER":
            base = child.referenced or child.type.get_declaration()
            if base is not None and _lockable(base, seen):
                return True
    return False


def _skip_casts(stack, i):
    """The index of the first ancestor above stack[i] that is not an
    implicit conversion or a parenthesis (-1 when none)."""
    i -= 1
    while i >= 0 and _kind(stack[i]) in ("UNEXPOSED_EXPR", "PAREN_EXPR"):
        i -= 1
    return i


def _text(cursor):
    return " ".join(t.spelling for t in cursor.get_tokens())


def _kept_guard(type_spelling):
    """Whether a declaration of this type keeps a guard (by value, not
    through a reference or a pointer) inside another type: an element, an
    optional, a pair."""
    for m in GUARD_TYPES.finditer(type_spelling):
        j = m.end()
        if j < len(type_spelling) and type_spelling[j] == "<":
            depth = 0
            while j < len(type_spelling):
                depth += {"<": 1, ">": -1}.get(type_spelling[j], 0)
                j += 1
                if depth == 0:
                    break
        rest = type_spelling[j:].lstrip()
        if not rest.startswith(("&", "*")):
            return True
    return False


def _guard_itself(type_spelling):
    """A guard, or a guard that a block may hold or not (a std::optional or
    std::unique_ptr of one): ended by the block it is declared in."""
    guard = r"(\w+::)*" + GUARD_TYPES.pattern + r"(<.*>)?"
    return re.fullmatch(r"(const\s+)?(" + guard + r"|(std::)?(optional|unique_ptr)<\s*" + guard +
                        r"\s*(,\s*std::default_delete<.*>)?\s*>)\s*(&&?)?", type_spelling) is not None


class _Walker:
    def __init__(self, root, tu):
        self.root = root
        self.tu = tu
        self.facts = {}
        self.rel_cache = {}
        self.lockable_cache = {}
        self.names_cache = {}
        self.stack = []
        # Lambdas kept in a local variable: the variable's USR -> [its
        # facts, the enclosing owner, whether every use of it is a call].
        self.lambda_vars = {}

    def rel(self, location):
        f = location.file
        if f is None:
            return None
        name = f.name
        if name not in self.rel_cache:
            self.rel_cache[name] = _relative(self.root, name)
        return self.rel_cache[name]

    def add(self, cursor, owner, **values):
        rel = self.rel(cursor.location)
        if not _engine(rel):
            return
        fact = Fact(path=rel, line=cursor.location.line, column=cursor.location.column,
                    owner=owner[0] if owner else None, owner_line=owner[1] if owner else None, **values)
        self.facts[fact.key()] = fact
        if owner and len(owner) > 2:
            owner[2].append(fact)

    def names(self, target):
        """The qualified names of a function, without and with namespaces
        (kept per function: a unit refers to most many times)."""
        key = (target.hash, target.spelling)
        if key not in self.names_cache:
            self.names_cache[key] = (_qualified(target), _qualified(target, True))
        return self.names_cache[key]

    def lockable(self, cls):
        usr = cls.get_usr()
        if usr not in self.lockable_cache:
            self.lockable_cache[usr] = _lockable(cls)
        return self.lockable_cache[usr]

    def use(self, target):
        """"call" when the reference on top of the stack is the callee of a
        call, else "value"."""
        stack = self.stack
        i = _skip_casts(stack, len(stack) - 1)
        # A name in a template sits in an unnamed reference of its own.
        while i >= 0 and _kind(stack[i]) == "DECL_REF_EXPR" and not stack[i].spelling:
            i = _skip_casts(stack, i)
        if i >= 0 and _kind(stack[i]) == "CALL_EXPR":
            call = stack[i]
            children = list(call.get_children())
            callee = call.referenced
            name = target.spelling if target is not None else stack[-1].spelling
            if children and call.spelling in (name, "") and (
                    target is not None and callee is not None and callee == target or children[0] == stack[i + 1]):
                return "call"
        return "value"

    def kept(self):
        """Whether the function whose address is on top of the stack is
        kept where C++ can call it later: a variable or member initialised
        or assigned with it, an object (a std::function) made from it."""
        stack = self.stack
        i = len(stack) - 2
        while i >= 0 and _kind(stack[i]) in ("UNEXPOSED_EXPR", "PAREN_EXPR", "UNARY_OPERATOR",
                                                  "CSTYLE_CAST_EXPR", "CXX_STATIC_CAST_EXPR",
                                                  "CXX_FUNCTIONAL_CAST_EXPR", "CXX_REINTERPRET_CAST_EXPR"):
            i -= 1
        if i < 0:
            return False
        kind = _kind(stack[i])
        if kind in ("VAR_DECL", "FIELD_DECL", "BINARY_OPERATOR", "COMPOUND_ASSIGNMENT_OPERATOR", "RETURN_STMT"):
            return True
        if kind == "CALL_EXPR":
            callee = stack[i].referenced
            return stack[i].spelling == "operator=" or (callee is not None and _kind(callee) == "CONSTRUCTOR")
        return False

    def adopted(self):
        """Whether the lock taken by the call on top of the stack goes to a
        guard made with std::adopt_lock in the very next statement (the
        statements after std::lock(a, b) may adopt each of its locks), or in
        the first statement of the branch of the if whose condition takes
        it."""
        stack = self.stack
        for i in range(len(stack) - 2, 0, -1):
            parent = _kind(stack[i - 1])
            if parent == "COMPOUND_STMT":
                statements = list(stack[i - 1].get_children())
                k = next((n for n, c in enumerate(statements) if c == stack[i]), None)
                if k is None or k + 1 >= len(statements):
                    return False
                return self.adopts(statements[k + 1])
            if parent == "IF_STMT":
                parts = list(stack[i - 1].get_children())
                if stack[i] == parts[0] and len(parts) > 1:
                    first = parts[1]
                    if _kind(first) == "COMPOUND_STMT":
                        inner = list(first.get_children())
                        first = inner[0] if inner else None
                    return first is not None and self.adopts(first)
                return False
            if _kind(stack[i - 1]) in FUNCTION_KINDS or parent == "LAMBDA_EXPR":
                return False
        return False

    def over_guards(self):
        """Whether every argument of the call on top of the stack is a guard
        (std::lock over std::unique_locks made with std::defer_lock): the
        guards then hold the locks it takes."""
        i = _skip_casts(self.stack, len(self.stack) - 1)
        if i < 0 or _kind(self.stack[i]) != "CALL_EXPR":
            return False
        args = list(self.stack[i].get_arguments())
        return bool(args) and all(_guard_itself(a.type.get_canonical().spelling) for a in args)

    @staticmethod
    def adopts(statement):
        if _kind(statement) != "DECL_STMT":
            return False
        for var in statement.get_children():
            if _kind(var) == "VAR_DECL" and GUARD_TYPES.search(var.type.spelling) and "adopt_lock" in [
                    t.spelling for t in var.get_tokens()]:
                return True
        return False

    def reference(self, cursor, owner):
        target = cursor.referenced
        kind = _kind(cursor)
        if target is not None and kind == "DECL_REF_EXPR" and _kind(target) == "VAR_DECL":
            entry = self.lambda_vars.get(target.get_usr())
            if entry is not None:
                i = _skip_casts(self.stack, len(self.stack) - 1)
                if not (i >= 0 and _kind(self.stack[i]) == "CALL_EXPR"
                        and self.stack[i].spelling == "operator()"):
                    entry[2] = False
            return
        if target is None or kind == "OVERLOADED_DECL_REF" or _kind(target) not in FUNCTION_KINDS:
            if target is not None and _kind(target) not in FUNCTION_KINDS and kind != "OVERLOADED_DECL_REF":
                return  # a variable, a field, an enumerator
            name = cursor.spelling
            if not name:
                # A dependent member (`lock.unlock()` in a template) has no
                # spelling: its name is the last word of its tokens.
                words = [t.spelling for t in cursor.get_tokens() if WORD.fullmatch(t.spelling)]
                name = words[-1] if words else ""
            if name:
                # Its tokens, for the class a qualified name spells
                # (LuaArg<T>::Get).
                self.add(cursor, owner, kind="unresolved", name=name, simple=name, qualified=name, lockable=False,
                         use=self.use(None), note=_text(cursor))
            return
        parent = target.semantic_parent
        lockable = parent is not None and _kind(parent) in CLASS_KINDS and self.lockable(parent)
        use = self.use(target)
        note = None
        if use == "value":
            note = target.type.spelling
            if self.kept():
                use = "kept"
        name, qualified = self.names(target)
        if use == "call" and (target.spelling in TAKING_CALLS or qualified in ("std::lock", "std::try_lock")):
            note = "adopted" if self.adopted() else "guards" if self.over_guards() else None
        self.add(cursor, owner, kind="ref", name=name, simple=target.spelling,
                 qualified=qualified, lockable=lockable, use=use, note=note)

    def local(self, decl):
        """Whether the declaration is a variable that its block ends (not a
        static, an extern or a thread_local, which outlive it)."""
        return decl is not None and _kind(decl) == "VAR_DECL" and decl.semantic_parent is not None and \
            _kind(decl.semantic_parent) in FUNCTION_KINDS and \
            decl.storage_class.name not in ("STATIC", "EXTERN") and decl.tls_kind.name == "NONE"

    def moved(self, cursor, owner):
        """A guard moved by std::move or std::forward anywhere but into a
        local guard, an assignment to one, or a return."""
        children = list(cursor.get_children())
        if not children:
            return
        what = children[-1].type.get_canonical().spelling
        if not _guard_itself(what):
            return
        stack = self.stack
        i = _skip_casts(stack, len(stack) - 1)
        # The guard's move constructor around it.
        while i >= 0 and _kind(stack[i]) == "CALL_EXPR" and stack[i].spelling != "operator=" and \
                _guard_itself(stack[i].type.get_canonical().spelling):
            i = _skip_casts(stack, i)
        there = stack[i] if i >= 0 else None
        if there is not None:
            k = _kind(there)
            if k == "RETURN_STMT":
                return
            if k == "VAR_DECL" and self.local(there) and _guard_itself(there.type.get_canonical().spelling):
                return
            if k == "CALL_EXPR" and there.spelling == "operator=":
                target = next(there.get_children(), None)
                while target is not None and _kind(target) in ("UNEXPOSED_EXPR", "PAREN_EXPR"):
                    target = next(target.get_children(), None)
                if target is not None and _kind(target) == "DECL_REF_EXPR" and self.local(target.referenced):
                    return
        name = GUARD_TYPES.search(what).group(1)
        self.add(cursor, owner, kind="move", name=name, simple=name, qualified=what, lockable=False)

    def stored(self, cursor, owner):
        """A declaration that keeps a guard where no block of a function
        ends it: a member, a static, or an element (of a container, an
        optional, a pair) even in a local."""
        what = cursor.type.get_canonical().spelling
        if not GUARD_TYPES.search(what) or not _kept_guard(what):
            return
        if self.local(cursor) and _guard_itself(what):
            return
        name = GUARD_TYPES.search(what).group(1)
        self.add(cursor, owner, kind="store", name=name, simple=name, qualified=what, lockable=False)

    def lambda_owner(self, cursor, owner):
        """The owner of a lambda's body: the enclosing function's when the
        lambda runs where it is written (called at once, or kept in a local
        variable that is only called), else the lambda itself."""
        stack = self.stack
        i = _skip_casts(stack, len(stack) - 1)
        if i >= 0 and _kind(stack[i]) == "CALL_EXPR" and stack[i].spelling == "operator()":
            return owner
        own = (owner[0] + "::<lambda>", cursor.extent.start.line, [])
        if i >= 0 and _kind(stack[i]) == "VAR_DECL" and stack[i].type.spelling.startswith("(lambda") and \
                stack[i].semantic_parent is not None and _kind(stack[i].semantic_parent) in FUNCTION_KINDS:
            self.lambda_vars[stack[i].get_usr()] = [own, owner, True]
        return own

    def settle_lambdas(self, function):
        """At the end of a function: gives the facts of its lambdas kept in
        local variables that were only called to the function."""
        for usr, (own, owner, only_called) in list(self.lambda_vars.items()):
            if owner[:2] != function[:2]:
                continue
            del self.lambda_vars[usr]
            if not only_called:
                continue
            for fact in own[2]:
                self.facts.pop(fact.key(), None)
                fact.owner, fact.owner_line = owner[0], owner[1]
                self.facts[fact.key()] = fact
                if len(owner) > 2:
                    owner[2].append(fact)

    def visit(self, cursor, owner, top):
        kind = _kind(cursor)
        if top and kind != "TRANSLATION_UNIT":
            rel = self.rel(cursor.location)
            if not _engine(rel):
                return
        self.stack.append(cursor)
        try:
            self.visit_node(cursor, kind, owner, top)
        finally:
            self.stack.pop()

    def visit_node(self, cursor, kind, owner, top):
        function = False
        if kind in FUNCTION_KINDS and (cursor.is_definition() or cursor.is_default_method()):
            owner = (_qualified(cursor), cursor.extent.start.line)
            function = True
            name = owner[0]
            # A defaulted member ("= default") is a definition whether or
            # not the unit uses it, with no type of note: the compiler
            # defines it, and works out its noexcept, only for a unit that
            # uses it, at the unit's end.
            self.add(cursor, owner, kind="def", name=name, simple=cursor.spelling,
                     qualified=_qualified(cursor, True), lockable=False,
                     note=None if cursor.is_default_method() else cursor.type.spelling)
        elif kind == "LAMBDA_EXPR" and owner is not None:
            owner = self.lambda_owner(cursor, owner)
            function = len(owner) > 2
        elif kind in ("VAR_DECL", "FIELD_DECL"):
            self.stored(cursor, owner)
            if kind == "VAR_DECL" and owner is None:
                # A lambda that initialises a variable at namespace scope is
                # named by the variable; the initialiser's own calls run at
                # start-up, outside every function.
                owner_here = None
                for child in cursor.walk_preorder():
                    if _kind(child) == "LAMBDA_EXPR":
                        owner_here = (cursor.spelling, cursor.extent.start.line)
                        break
                for child in cursor.get_children():
                    if _kind(child) == "LAMBDA_EXPR" and owner_here:
                        self.stack.append(child)
                        try:
                            for grandchild in child.get_children():
                                self.visit(grandchild, owner_here, False)
                        finally:
                            self.stack.pop()
                    else:
                        self.visit(child, None, False)
                return
        elif kind in REFERENCE_KINDS:
            self.reference(cursor, owner)
        elif kind == "CXX_NEW_EXPR":
            decl = cursor.type.get_pointee().get_declaration()
            if decl is not None and decl.spelling:
                self.add(cursor, owner, kind="new", name=_qualified(decl), simple=decl.spelling,
                         qualified=_qualified(decl, True), lockable=False)
        elif kind == "CALL_EXPR" and cursor.spelling in ("move", "forward"):
            target = cursor.referenced
            if target is not None and _qualified(target, True) in ("std::move", "std::forward"):
                self.moved(cursor, owner)
        elif kind == "CALL_EXPR" and cursor.spelling in ARGUMENT_CALLS:
            target = cursor.referenced
            if target is not None and _kind(target) == "FUNCTION_DECL":
                # The call's own tokens: an argument spelt by a macro
                # (LOCK_UN) has no tokens of its own.
                args = [t.spelling for t in cursor.get_tokens()][1:]
                self.add(cursor, owner, kind="ref", name=cursor.spelling, simple=cursor.spelling,
                         qualified=_qualified(target, True), lockable=False, args=args, use="call")
                # The callee's own reference is the same use, with no arguments.
                for child in cursor.get_children():
                    if _kind(child) not in REFERENCE_KINDS and not (
                            _kind(child) == "UNEXPOSED_EXPR" and child.referenced == target):
                        self.visit(child, owner, False)
                return
        for child in cursor.get_children():
            self.visit(child, owner, top and kind in SCOPE_KINDS | {"TRANSLATION_UNIT"})
        if function:
            self.settle_lambdas(owner)


def _parse_unit(job):
    """Worker: parses one unit and answers (file, facts, engine files it
    includes, error lines)."""
    root, path, args = job
    _load_library()
    sys.setrecursionlimit(20000)
    index = cindex.Index.create()
    try:
        # Parsed as a precompiled header's text is: without the work the
        # compiler does at the unit's end (the function templates the unit
        # uses instantiated, the defaulted members defined), which adds
        # nothing to the code as written, the only code the walk reads
        # (implicit instantiations are not visited). An error that only
        # an instantiation would show is the build's to report.
        tu = index.parse(path, args=args, options=cindex.TranslationUnit.PARSE_INCOMPLETE)
    except cindex.TranslationUnitLoadError as e:
        return path, [], [], [f"{path}: libclang could not parse it ({e})"]
    errors = [f"{d.location.file}:{d.location.line}: {d.spelling}" for d in tu.diagnostics if d.severity >= 3]
    walker = _Walker(root, tu)
    walker.visit(tu.cursor, None, True)
    included = set()
    for inc in tu.get_includes():
        rel = _relative(root, inc.include.name)
        if _engine(rel):
            included.add(rel)
    return path, list(walker.facts.values()), sorted(included), errors


def _unit_args(entry):
    """The compiler's arguments of a compile-database entry, without the
    compiler, the output and the source file."""
    args = entry["arguments"][1:] if "arguments" in entry else shlex.split(entry["command"])[1:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = a != "-c"
            continue
        if a == entry["file"] or os.path.join(entry["directory"], a) == entry["file"]:
            continue
        out.append(a)
    return out


UNITY_MEMBER = re.compile(r'^#include "([^"]+)"', re.M)


def _without_unity(entries):
    """The compile database with each unity unit (a generated file that
    includes several sources of a target, so that a build parses their
    headers once) replaced by one entry per source it includes, compiled
    with the unit's own flags: the checks read every source as a unit of
    its own, as a build without unity units compiles it."""
    out = []
    for e in entries:
        path = os.path.join(e["directory"], e["file"])
        if os.sep + "Unity" + os.sep not in path or not path.endswith((".cxx", ".c")):
            out.append(e)
            continue
        with open(path) as f:
            members = UNITY_MEMBER.findall(f.read())
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        for member in members:
            member = os.path.join(e["directory"], member)
            out.append({"directory": e["directory"], "file": member,
                        "arguments": [member if a in (e["file"], path) else a for a in args]})
    return out


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*["<]([^">]+)[">]', re.M)
WORD = re.compile(r"[A-Za-z_]\w*")
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)((?:[^\n]*\\\n)*[^\n]*)", re.M)


def engine_files(root):
    for top in FOLDERS:
        for dp, _, fns in os.walk(os.path.join(root, top)):
            for fn in sorted(fns):
                if fn.endswith(SOURCE_EXTENSIONS + HEADER_EXTENSIONS):
                    yield os.path.relpath(os.path.join(dp, fn), root)


# The configurations the project builds, each read through clang (the
# reader): its name, the compiler that builds it, and the flags it takes in
# place of the database's optimisation and sanitizers (None: the
# database's own, the clang build with AddressSanitizer and UBSan).
CONFIGURATIONS = (("asan", COMPILER, None),
                  ("play", "g++", ["-O2", "-DNDEBUG"]),
                  ("tsan", "g++", ["-fsanitize=thread"]))
# The compilers' questions about themselves: the reader answers them as
# clang does, whichever compiler builds the configuration.
# __has_include among them: each compiler looks in its own folders first
# (gcc finds <quadmath.h> there, clang does not).
COMPILER_QUERIES = {"__has_feature", "__has_extension", "__has_builtin", "__has_attribute", "__has_cpp_attribute",
                    "__has_c_attribute", "__has_declspec_attribute", "__has_warning", "__is_identifier",
                    "__has_include", "__has_include_next"}
# A conditional directive that computes its condition.
CONDITION = re.compile(r"[ \t]*#[ \t]*(?:if|elif)\b")
# The options that can change what a compiler predefines.
MACRO_OPTION = re.compile(r"-std=.*|-[DU].+|-O\w*|-fsanitize=.*|-f(no-)?(exceptions|rtti|pic|PIC|pie|PIE|char8_t"
                          r"|signed-char|unsigned-char|fast-math|finite-math-only)|-m.+|-pthread")


def _configuration_args(args, extra):
    """A unit's arguments in a configuration: the database's, or without
    its optimisation and sanitizers and with the configuration's."""
    if extra is None:
        return list(args)
    return [a for a in args if not a.startswith("-fsanitize") and not re.fullmatch(r"-O\w*", a)] + extra


def _predefined(jobs, folder, probe="#include <version>\n"):
    """The macros each (compiler, arguments) defines before and in the
    probe's text (by default the standard library's <version>: its feature
    macros): {name: body} per job. Kept in the folder under the hash of the
    compiler (its path, size and time), the probe and the options that can
    change them (with the include paths outside the tree, when the probe
    includes more than <version>); the compilers asked run side by side."""
    out, runs = [None] * len(jobs), []
    source = os.path.join(folder, f"probe-{os.getpid()}.cpp")
    for n, (compiler, args) in enumerate(jobs):
        options = [a for a in args if MACRO_OPTION.fullmatch(a)]
        if probe != "#include <version>\n":
            options += _system_include_paths(args)
        path = shutil.which(compiler)
        if path is None:
            raise RuntimeError(f"{compiler} is not installed")
        path = os.path.realpath(path)
        st = os.stat(path)
        key = hashlib.sha1("\0".join([path, str(st.st_size), str(st.st_mtime_ns), probe] + options).encode()).hexdigest()
        kept = os.path.join(folder, f"macros-{key}.json")
        if os.path.exists(kept):
            os.utime(kept)
            with open(kept) as f:
                out[n] = json.load(f)
        else:
            if not runs:
                with open(source, "w") as f:
                    f.write(probe)
            runs.append((n, compiler, kept, subprocess.Popen(
                [compiler, "-x", "c++"] + options + ["-dM", "-E", source], stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True)))
    try:
        for n, compiler, kept, run in runs:
            text, error = run.communicate()
            if run.returncode != 0:
                raise RuntimeError(f"{compiler} could not list its predefined macros: {error.strip()}")
            out[n] = dict(re.match(r"#define (\w+)(.*)", line).groups() for line in text.splitlines())
            with open(kept + f".{os.getpid()}", "w") as f:
                json.dump(out[n], f)
            os.replace(kept + f".{os.getpid()}", kept)
    finally:
        if runs:
            os.remove(source)
    return out


def _system_include_paths(args):
    """The include-path options among the arguments that name folders
    outside the tree (the system's and other libraries' headers)."""
    out, i = [], 0
    while i < len(args):
        a = args[i]
        option = next((o for o in INCLUDE_PATH_OPTIONS if a == o or a.startswith(o)), None)
        if option is not None:
            path = args[i + 1] if a == option and i + 1 < len(args) else a[len(option):]
            if a == option:
                i += 1
            if os.path.isabs(path) and not os.path.realpath(path).startswith(os.path.realpath(ROOT) + os.sep):
                out += [option, path]
        i += 1
    return out


# The headers an engine file includes with <...>.
SYSTEM_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<([^>]+)>', re.M)


def _number_value(token):
    """A number's value as text (a float's as the type its suffix gives
    holds it), or the token when it is not a plain number."""
    digits = token.replace("'", "")
    try:
        if re.fullmatch(r"(0[xX][\da-fA-F]+|\d+)[uUlL]*", digits):
            return repr(int(digits.rstrip("uUlL"), 0))
        value = float(digits.rstrip("lLfF"))
        if digits[-1] in "fF":
            value = struct.unpack("f", struct.pack("f", value))[0]
        return repr(value)
    except (ValueError, OverflowError):
        return token


MACRO_TOKEN = re.compile(r"\.?\d(?:[eEpP][+-]|[\w.])*|[A-Za-z_]\w*|\S")


def _macro_form(name, macros, depth=0):
    """A macro's definition among the macros ({name: "(a, b) a + b" or
    " 42"}, as _predefined answers) as a tuple of tokens, read for what it
    means rather than how it is spelt: the names of other object-like
    macros replaced by their own form, numbers by their values, the
    parameters of a function-like one numbered. Two definitions that differ
    only in such spelling (INT_MIN as (-INT_MAX - 1) or (-__INT_MAX__ -1),
    FLT_MAX's digits) compare equal. None for a macro not defined."""
    body = macros.get(name)
    if body is None:
        return None
    params = []
    m = re.match(r"\(([^)]*)\)(.*)", body)
    if m:
        params = [p.strip() for p in m.group(1).split(",")]
        body = m.group(2)
    out = [f"({len(params)})"] if m else []
    for token in MACRO_TOKEN.findall(body):
        if token in params:
            out.append(f"${params.index(token)}")
        elif token[0].isdigit() or (token[0] == "." and len(token) > 1):
            out.append(_number_value(token))
        elif depth < 8 and token != name and macros.get(token, "(")[:1] != "(":
            out.extend(_macro_form(token, macros, depth + 1))
        else:
            out.append(token)
    return tuple(out)


def _headers_probe(headers):
    """A probe (see _predefined) that includes each of the headers that the
    compiler finds."""
    return "".join(f"#if __has_include(<{h}>)\n#include <{h}>\n#endif\n" for h in sorted(headers))


def _spliced(text):
    """The text with its line splices (a backslash at a line's end) joined,
    as the compiler joins them before it reads anything else: a name or a
    directive split over lines is read whole. A joined line keeps the number
    of its first line; the newlines the splices took follow its end."""
    if "\\\n" not in text:
        return text
    out, joined, taken = [], "", 0
    for line in text.split("\n"):
        if line.endswith("\\"):
            joined += line[:-1]
            taken += 1
            continue
        out.append(joined + line)
        out += [""] * taken
        joined, taken = "", 0
    if taken:
        out.append(joined)
        out += [""] * (taken - 1)
    return "\n".join(out)


def _code_only(text):
    """The text with its comments and literals blanked (a newline kept for
    each line they spanned); numbers stay."""
    return COMMENT_OR_LITERAL.sub(lambda m: m.group(0) if m.group("number") else "\n" * m.group(0).count("\n"),
                                  text)


class Tree:
    """The engine's files and their units, parsed for the facts that the
    words given can lead to."""

    def __init__(self, root, database=None):
        self.root = root
        self.database = database or os.path.join(root, "build-asan", "compile_commands.json")
        self.errors = []
        # Engine lines that name a compiler test ("path:line: name (a
        # compiler test): ..."): code the reader cannot read as gcc builds it.
        self.refused = []
        self.facts = []
        self.parsed = 0
        self.parsed_for_others = 0
        self.units = 0
        self.configured = 0
        self.folder = os.path.join(os.path.dirname(self.database), "sourcecheck")
        # The units' findings are kept for every clone of the tree alike:
        # they hold paths relative to the tree, and their keys leave its
        # path out.
        self.facts_folder = os.environ.get("TILLORY_CHECK_CACHE") or os.path.join(
            os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"),
            "tillory", "sourcecheck")

    def load(self, words, jobs=None, also=()):
        """Parses the units that can hold a use of one of the words and
        gathers their facts. The units that the words of also (the other
        checks') choose are parsed in the same pass and kept, so that each
        unit is parsed once for all the checks, but their facts are not
        gathered here. Answers False (with self.errors) when anything could
        not be read; the compiler tests it refuses go to self.refused."""
        if not self._read_units():
            return False
        self._read_files()
        if not self._read_configurations():
            return False
        self._refuse_compiler_tests()
        chosen = self._choose(words)
        mine = set(chosen)
        for other in also:
            chosen += [rel for rel in self._choose(other) if rel not in chosen]
        configured = self._configured(chosen)
        self.configured = sum(1 for rel, _ in configured if rel in mine) - len(mine)
        facts, todo = self._kept_facts(configured, mine)
        self._parse(todo, mine, facts, jobs)
        self.facts = sorted(facts.values(), key=lambda f: (f.path, f.line, f.column, f.name or ""))
        return not self.errors

    def _read_units(self):
        """The engine's units from the compile database (each unity unit
        expanded into its files): self.entries, {file: entry}."""
        if not os.path.exists(self.database):
            self.errors.append(f"{os.path.relpath(self.database, self.root)} is missing: configure the clang "
                               f"build first (tools/test.sh does)")
            return False
        with open(self.database) as f:
            entries = _without_unity(json.load(f))
        os.makedirs(self.folder, exist_ok=True)
        os.makedirs(self.facts_folder, exist_ok=True)
        self._prune_facts()
        self.entries = {}
        for e in entries:
            rel = _relative(self.root, e["file"])
            if _engine(rel) and rel.endswith(SOURCE_EXTENSIONS):
                self.entries.setdefault(rel, e)
        self.units = len(self.entries)
        return True

    def _read_files(self):
        """The engine's files: their texts, the words of their code (a word
        in a comment is no use of anything), the macros they define, and
        each unit's closure (the engine files it includes). A file that no
        unit reaches is an error: it cannot be read as the compiler does."""
        self.texts = {}
        for rel in engine_files(self.root):
            with open(os.path.join(self.root, rel), errors="replace") as f:
                self.texts[rel] = f.read()
        graph = {rel: self._includes(rel, text) for rel, text in self.texts.items()}

        def closure(rel):
            seen, todo = set(), [rel]
            while todo:
                r = todo.pop()
                if r in seen:
                    continue
                seen.add(r)
                todo.extend(graph.get(r, ()))
            return seen

        self.closures = {rel: closure(rel) for rel in self.entries}
        placed = set().union(*self.closures.values()) if self.closures else set()
        for rel in sorted(set(self.texts) - placed):
            self.errors.append(f"{rel}: no unit of the build compiles or includes it, so it cannot be read as "
                               f"the compiler does; add it to the build or remove it")
        code = {rel: _without_comments(_spliced(t)) for rel, t in self.texts.items()}
        self.words_of = {rel: set(WORD.findall(t)) for rel, t in code.items()}
        self.defines = [(m.group(1), set(WORD.findall(m.group(2))), "##" in m.group(2))
                        for t in code.values() for m in DEFINE.finditer(t)]

    def _includes(self, rel, text):
        out = []
        for name in INCLUDE.findall(text):
            for base in (os.path.dirname(rel), ""):
                cand = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(os.path.join(self.root, cand)):
                    out.append(cand)
                    break
        return out

    def _read_configurations(self):
        """What the configurations' compilers predefine, for the arguments of
        the first unit: self.configuration_words, the macros the reader
        predefines differently between the configurations (a unit naming
        one is read in each), and self.compiler_tests, the macros the
        reader (clang) predefines otherwise than gcc in a configuration gcc
        builds (__clang__, __GNUC__, __SANITIZE_THREAD__, a language
        feature's macro), with COMPILER_QUERIES: code under one of them
        cannot be read as gcc builds it."""
        self.configuration_words, self.compiler_tests = set(), set(COMPILER_QUERIES)
        self.pasting = set()
        if not self.entries:
            return True
        args = _unit_args(self.entries[min(self.entries)])
        jobs = []
        for _, builder, extra in CONFIGURATIONS:
            jobs.append((COMPILER, _configuration_args(args, extra)))
            if builder != COMPILER:
                jobs.append((builder, _configuration_args(args, extra)))
        # The system's and other libraries' headers the engine includes
        # (with the include paths outside the tree that any unit gives)
        # define macros too that each compiler defines its own way (glibc's
        # __HAVE_FLOAT128); they are compared only between the compilers.
        paths = []
        for e in self.entries.values():
            for option, path in zip(*[iter(_system_include_paths(_unit_args(e)))] * 2):
                if [option, path] not in [paths[i:i + 2] for i in range(0, len(paths), 2)]:
                    paths += [option, path]
        headers = {h for rel, t in self.texts.items() for h in SYSTEM_INCLUDE.findall(_code_only(_spliced(t)))}
        header_jobs = [(compiler, a + paths) for compiler, a in jobs]
        try:
            found = iter(_predefined(jobs, self.facts_folder))
            in_headers = iter(_predefined(header_jobs, self.facts_folder, _headers_probe(headers)))
        except (OSError, RuntimeError) as e:
            self.errors.append(f"cannot tell the configurations apart: {e}")
            return False
        read, bodies, in_libraries = [], {}, set()
        for _, builder, _ in CONFIGURATIONS:
            read.append(next(found))
            read_headers = next(in_headers)
            if builder != COMPILER:
                built, built_headers = next(found), next(in_headers)
                self.compiler_tests |= {n for n in set(read[-1]) | set(built) if read[-1].get(n) != built.get(n)}
                for ms in (read[-1], built):
                    for n, body in ms.items():
                        bodies.setdefault(n, set()).update(WORD.findall(body))
                # A header's macro that the two compilers define to mean
                # something else (_macro_form: not one spelt otherwise, as
                # FLT_MAX or INT_MIN are).
                in_libraries |= {n for n in set(read_headers) | set(built_headers)
                                 if _macro_form(n, read_headers) != _macro_form(n, built_headers)}
                self.pasting |= {n for ms in (read_headers, built_headers) for n, body in ms.items() if "##" in body}
        # A macro defined alike that asks one (glibc's __GNUC_PREREQ asks
        # __GNUC__) is a compiler test too.
        grew = True
        while grew:
            more = {n for n, words in bodies.items() if n not in self.compiler_tests and words & self.compiler_tests}
            self.compiler_tests |= more
            grew = bool(more)
        self.compiler_tests |= in_libraries
        self.configuration_words = {n for ms in read for n in ms if any(m.get(n) != ms[n] for m in read)}
        return True

    def _refuse_compiler_tests(self):
        """Refuses each line of engine code that names a compiler test: the
        reader takes clang's branch of it in every configuration, so what
        gcc alone compiles would pass unread. And each condition (#if,
        #elif) that names a macro pasting tokens (##, the engine's or a
        library's, or one that names such a macro): the name it makes, a
        compiler test maybe, is not in the text to be read."""
        pasting = set(self.pasting) | {name for name, _, pastes in self.defines if pastes}
        grew = True
        while grew:
            more = {name for name, words, _ in self.defines if name not in pasting and words & pasting}
            pasting |= more
            grew = bool(more)
        for rel, text in sorted(self.texts.items()):
            if not self.words_of[rel] & (self.compiler_tests | pasting):
                continue
            for n, line in enumerate(_code_only(_spliced(text)).split("\n"), 1):
                for name in sorted(set(WORD.findall(line)) & self.compiler_tests):
                    self.refused.append(
                        f"{rel}:{n}: {name} (a compiler test): gcc, which builds the play and ThreadSanitizer "
                        f"configurations, and clang, through which the source checks read every configuration, "
                        f"answer it differently, so what gcc alone compiles would go unchecked; write code that "
                        f"both compile alike")
                if CONDITION.match(line):
                    for name in sorted(set(WORD.findall(line)) & pasting):
                        self.refused.append(
                            f"{rel}:{n}: {name} (a condition the checks cannot read): the macro pastes tokens "
                            f"(##) into a name the checks do not see, a compiler test maybe; test a macro of "
                            f"its own name instead")

    def _choose(self, words):
        """The units that can hold a use of the words (a set, or a pattern a
        whole word must match): those whose file or an engine header they
        include names one of them or a macro that expands to one (to a
        fixed point); a header is read through the first unit that
        includes it."""
        wanted = words.fullmatch if hasattr(words, "fullmatch") else set(words).__contains__
        found = {w for ws in self.words_of.values() for w in ws if wanted(w)}
        grew = True
        while grew:
            grew = False
            for name, body, pastes in self.defines:
                if name not in found and (body & found or pastes):
                    found.add(name)
                    grew = True
        hits = {rel for rel, ws in self.words_of.items() if found & ws}
        chosen = [rel for rel in sorted(self.entries) if rel in hits]
        covered = set()
        for rel in chosen:
            covered |= self.closures[rel]
        for header in sorted(hits - set(self.entries) - covered):
            for rel in sorted(self.entries):
                if header in self.closures[rel]:
                    chosen.append(rel)
                    covered |= self.closures[rel]
                    break
        return chosen

    def _configured(self, chosen):
        """(unit, arguments) to read: each unit in the configuration the
        database gives; one whose code can differ between the configurations
        (it or an engine header it includes names a configuration word:
        NDEBUG, __OPTIMIZE__) in each of the others too."""
        out = []
        for rel in chosen:
            args = _unit_args(self.entries[rel])
            differs = any(self.configuration_words & self.words_of[r] for r in self.closures[rel])
            out += [(rel, _configuration_args(args, extra)) for _, _, extra in CONFIGURATIONS
                    if differs or extra is None]
        return out

    def _kept_facts(self, configured, mine):
        """The facts kept (~/.cache/tillory/sourcecheck/) of the units read
        before, under the hash of their flags (the tree's path left out),
        the engine files they include and this module, so that the second
        check, a run over an unchanged unit or a run in another clone of the
        tree reads them again: (the facts of mine, {key: fact}; the rest to
        parse, (size, unit, arguments, file to keep them in), the largest
        first, by the engine code it reads, so that no long one is left for
        the end of the pass)."""
        with open(os.path.abspath(__file__), "rb") as f:
            me = f.read()
        tree = os.path.realpath(self.root)
        facts, todo = {}, []
        for rel, args in configured:
            h = hashlib.sha1(me + "\0".join(a.replace(tree, "<tree>") for a in args).encode())
            for r in sorted(self.closures[rel]):
                h.update(r.encode() + b"\0" + self.texts[r].encode(errors="replace"))
            key = os.path.join(self.facts_folder, "facts-" + h.hexdigest() + ".pickle")
            if os.path.exists(key):
                os.utime(key)
                if rel in mine:
                    with open(key, "rb") as f:
                        for fact in pickle.load(f):
                            facts[fact.key()] = fact
            else:
                todo.append((sum(len(self.texts[r]) for r in self.closures[rel]), rel, args, key))
        todo.sort(key=lambda t: (-t[0], t[1]))
        return facts, todo

    def _parse(self, todo, mine, facts, jobs):
        """Parses the units left to parse, on every core this process may
        run on (a taskset or a container gives fewer than the machine has),
        keeps the facts of each, and gathers those of mine into facts."""
        self.parsed = sum(1 for _, rel, _, _ in todo if rel in mine)
        self.parsed_for_others = len(todo) - self.parsed
        if not todo:
            return
        workers = min(jobs or len(os.sched_getaffinity(0)) or 1, len(todo))
        jobs_list = self._jobs([(rel, args) for _, rel, args, _ in todo], workers)
        if workers > 1:
            with multiprocessing.Pool(workers) as pool:
                results = pool.map(_parse_unit, jobs_list, chunksize=1)
        else:
            results = [_parse_unit(j) for j in jobs_list]
        for (_, rel, _, key), (path, unit_facts, _, errors) in zip(todo, results):
            self.errors.extend(errors)
            if not errors:
                tmp = key + f".{os.getpid()}"
                with open(tmp, "wb") as f:
                    pickle.dump(unit_facts, f)
                os.replace(tmp, key)
            if rel in mine:
                for fact in unit_facts:
                    facts[fact.key()] = fact

    def _prune_facts(self, days=30):
        """Removes the findings no run has read for the given number of days."""
        limit = time.time() - days * 86400
        for name in os.listdir(self.facts_folder):
            path = os.path.join(self.facts_folder, name)
            try:
                if os.stat(path).st_mtime < limit:
                    os.remove(path)
            except OSError:
                pass  # another run removed or replaced it

    def _jobs(self, chosen, workers=1):
        """(root, file, args) per chosen (unit, arguments). The standard
        headers the engine includes go into a precompiled header per set of
        flags they can depend on (the include paths of the engine and the
        other libraries are left out when none of them holds a file of a
        standard header's name), made only for a set of at least
        PCH_AT_LEAST units (for fewer it costs more than it saves); the
        headers that are missing are made side by side."""
        std = sorted({n for t in self.texts.values() for n in INCLUDE.findall(t)
                      if "." not in n and "/" not in n and re.match(r"^[a-z_0-9]+$", n)})
        folder = self.folder
        keyed = []
        count = {}
        for rel, args in chosen:
            pch_args = _pch_args(args, std)
            key = hashlib.sha1(("\0".join(pch_args + std)).encode()).hexdigest()[:16]
            keyed.append((rel, args, key))
            if key not in count:
                count[key] = [0, pch_args]
            count[key][0] += 1
        wanted = {key: pch_args for key, (n, pch_args) in count.items() if n >= PCH_AT_LEAST and std}
        missing = [(folder, key, pch_args, std) for key, pch_args in wanted.items()
                   if not os.path.exists(os.path.join(folder, f"std-{key}.pch"))]
        if len(missing) > 1 and workers > 1:
            with multiprocessing.Pool(min(workers, len(missing))) as pool:
                made = pool.map(_make_pch, missing, chunksize=1)
        else:
            made = [_make_pch(m) for m in missing]
        pchs = {key: os.path.join(folder, f"std-{key}.pch") for key in wanted}
        for (_, key, _, _), pch in zip(missing, made):
            pchs[key] = pch
        jobs = []
        for rel, args, key in keyed:
            pch = pchs.get(key)
            jobs.append((self.root, self.entries[rel]["file"], args + (["-include-pch", pch] if pch else [])))
        return jobs


# A precompiled header of the standard headers pays for itself from this
# many units that share it.
PCH_AT_LEAST = 3
INCLUDE_PATH_OPTIONS = ("-I", "-isystem", "-iquote", "-idirafter")


def _pch_args(args, std):
    """The arguments a precompiled header of the standard headers is made
    with: the unit's without its include paths, unless one of those paths
    holds a file named as a standard header (which it would then find)."""
    out, paths, i = [], [], 0
    while i < len(args):
        a = args[i]
        option = next((o for o in INCLUDE_PATH_OPTIONS if a == o or a.startswith(o)), None)
        if option is None:
            out.append(a)
        elif a == option and i + 1 < len(args):
            paths.append(args[i + 1])
            i += 1
        else:
            paths.append(a[len(option):])
        i += 1
    if any(os.path.exists(os.path.join(p, n)) for p in paths for n in std):
        return list(args)
    return out


def _make_pch(job):
    """Worker: makes the precompiled header of the standard headers; answers
    its path, or None when it could not be made (the units are then parsed
    without it: slower, the same facts)."""
    folder, key, args, std = job
    pch = os.path.join(folder, f"std-{key}.pch")
    header = os.path.join(folder, f"std-{key}.h")
    text = "".join(f"#include <{n}>\n" for n in std)
    # Left as it is when it says the same: a precompiled header made from
    # it elsewhere (another check at the same time) stays valid.
    if not os.path.exists(header) or open(header).read() != text:
        tmp_header = header + f".{os.getpid()}"
        with open(tmp_header, "w") as f:
            f.write(text)
        os.replace(tmp_header, header)
    tmp = pch + f".{os.getpid()}"
    r = subprocess.run([COMPILER] + args + ["-x", "c++-header", header, "-Xclang", "-emit-pch", "-o", tmp],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    os.replace(tmp, pch)
    return pch


# Comments, string and character literals, and numbers: a number is read
# whole (as the compiler's pp-number), so that a digit separator (1'000)
# does not open a character literal that would hide the code after it, and
# a raw string whole (R"(")" is one literal), so that its quotes do not.
COMMENT_OR_LITERAL = re.compile(r'(?P<number>(?<![\w.])\.?\d(?:[eEpP][+-]|\'\w|[\w.])*)'
                                r'|(?<!\w)(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s"]{0,16})\(.*?\)(?P=delimiter)"'
                                r'|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def _without_comments(text):
    """The text with its comments blanked (a newline kept for each line
    they spanned); string and character literals and numbers stay as they
    are."""
    return COMMENT_OR_LITERAL.sub(
        lambda m: "\n" * m.group(0).count("\n") if m.group(0)[:2] in ("//", "/*") else m.group(0), text)


ATTRIBUTE_LINE = re.compile(r"\s*(\[\[.*\]\]|__attribute__\s*\(\(.*\)\)|alignas\s*\(.*\)|template\s*<.*>)\s*")


def _lines(root, path, cache={}):
    if (root, path) not in cache:
        with open(os.path.join(root, path), errors="replace") as f:
            cache[(root, path)] = f.read().split("\n")
    return cache[(root, path)]


# A reason is words: at least two of two letters or more ("-" or "ok" is
# none).
REASON_WORD = re.compile(r"[A-Za-z]{2,}")


def marked(root, path, line, mark):
    """The reason of a mark ("<mark> <why>") in the comment lines directly
    above the given line of the file, or above the attribute lines
    ([[nodiscard]], __attribute__((...)), a template line) right above it
    (the mark's line and the comment lines after it; "" when it gives
    none, or no words: fewer than two words of letters), else None."""
    lines = _lines(root, path)
    i = line - 2
    while i >= 0 and ATTRIBUTE_LINE.fullmatch(lines[i]):
        i -= 1
    block = []
    while i >= 0 and lines[i].lstrip().startswith("//"):
        block.insert(0, lines[i].lstrip()[2:].strip())
        i -= 1
    for k, body in enumerate(block):
        if body.startswith(mark):
            reason = " ".join([body[len(mark):].strip()] + block[k + 1:]).strip()
            return reason if len(REASON_WORD.findall(reason)) >= 2 else ""
    return None


def marked_names(root, mark):
    """Words that a call of a function a comment line starting with the
    mark stands above must spell, read from the text for choosing the units
    to parse: a free function's name; for a member, the rarer (in the
    engine's files) of its name and its class's (a call of LuaArg<T>::Get
    spells LuaArg; one of TScript::BeginWait spells BeginWait)."""
    found = []
    for rel in engine_files(root):
        lines = _lines(root, rel)
        for n, text in enumerate(lines):
            if text.lstrip().startswith("//") and text.lstrip()[2:].strip().startswith(mark):
                for k, after in enumerate(lines[n + 1:n + 12]):
                    if after.lstrip().startswith("//") or ATTRIBUTE_LINE.fullmatch(after):
                        continue
                    m = re.search(r"(?:(\w+)\s*(?:<[^()]*>)?\s*::\s*)?(~?\w+)\s*(<[^()]*>)?\s*\(", after)
                    if m:
                        cls = m.group(1)
                        if cls is None and after[:len(after) - len(after.lstrip())]:
                            # A member defined in its class: the class's name.
                            for above in reversed(lines[:n + 1 + k]):
                                c = re.match(r"\s*(?:struct|class)\s+(\w+)", above)
                                if c and not above.rstrip().endswith(";"):
                                    cls = c.group(1)
                                    break
                        found.append((m.group(2).lstrip("~"), cls))
                    break
    if not found:
        return set()
    counts = {}
    texts = [set(WORD.findall("\n".join(_lines(root, rel)))) for rel in engine_files(root)]
    for word in {w for pair in found for w in pair if w}:
        counts[word] = sum(word in t for t in texts)
    return {min((w for w in pair if w), key=lambda w: counts[w]) for pair in found}


def check_uses(tag, uses, allowed, out, complaint):
    """uses: (path, line, call, function, reason or None; "" for a mark
    that gives no reason). Writes complaint(path, line, call, function) for
    each neither marked with a reason nor allowed; notes allowed entries
    that match nothing. Answers the number flagged and the passed uses
    (path, line, call, function, reason)."""
    bad, passed, used = 0, [], set()
    for path, line, call, name, reason in uses:
        why = reason
        if why == "":
            out.write(complaint(path, line, call + " (its mark gives no reason)", name))
            bad += 1
            continue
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
        out.write(f"tools/{tag}: note: the allowed entry {key} matches nothing\n")
    return bad, passed


CHECKS = ("luacalls", "lockpairs")


def other_words(tag, root):
    """The words of the other source checks (their modules' words(root)),
    for a check to parse their units in its own pass."""
    import importlib
    return [importlib.import_module(name).words(root) for name in CHECKS if f"{name}.py" != tag]


def run_check(tag, root, words, find, allowed, out, advice, jobs=None, database=None, also=()):
    """Reads the tree for the words (parsing the units of the words in also
    too, see Tree.load), and writes "<file>:<line>: <call> in <function>:
    <advice>" for each use find(tree) yields ((path, line, call, function,
    reason or None)) that is neither marked nor allowed. Answers the number
    flagged, the passed uses and the tree read."""
    tree = Tree(root, database)
    if not tree.load(words, jobs, also):
        return 0, [], tree

    def complaint(path, line, call, name):
        where = f"in {name}" if name else "outside any function"
        return f"{path}:{line}: {call} {where}: {advice}\n"
    bad, passed = check_uses(tag, find(tree), allowed, out, complaint)
    return bad, passed, tree


def fixture_tree(folder, flags=("-std=c++20",)):
    """A compile database for the fixture folder's sources (written into
    its build-asan/), as the build would make it."""
    build = os.path.join(folder, "build-asan")
    os.makedirs(build, exist_ok=True)
    entries = []
    for rel in engine_files(folder):
        if rel.endswith(SOURCE_EXTENSIONS):
            path = os.path.join(folder, rel)
            entries.append({"directory": build, "file": path,
                            "command": " ".join([COMPILER, *flags, "-I" + folder, "-o", rel + ".o", "-c", path])})
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump(entries, f)


def run_fixture(tag, fixture_dir, check):
    """Copies tools/checks_fixtures/<fixture_dir> into a folder of its own
    (build-asan/sourcecheck/fixture-<name> of this checkout, so that its
    facts are kept like the tree's; a temporary folder without a clang
    build), makes its compile database and answers check(root, out) and the
    lines it wrote."""
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checks_fixtures", fixture_dir)
    build = os.path.join(ROOT, "build-asan")
    with tempfile.TemporaryDirectory() as temporary:
        root = os.path.join(build, "sourcecheck", "fixture-" + fixture_dir) if os.path.isdir(build) else temporary
        os.makedirs(root, exist_ok=True)
        for name in os.listdir(root):
            if name != "build-asan":
                path = os.path.join(root, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        shutil.copytree(source, root, dirs_exist_ok=True)
        fixture_tree(root)
        lines = []

        class Out:
            def write(self, text):
                lines.append(text)

        result = check(root, Out())
        return result, lines


def fixture_self_test(tag, fixture_dir, check, expected):
    """Runs check(root, out) (answering (bad, passed, tree)) on the fixture
    and compares what it says with expected: "file:line: call in function"
    (or "... outside any function") for each use flagged, with ": pass" for
    each use passed, and "file:line: name (a compiler test)" (or "(a
    condition the checks cannot read)") for each line refused. Prints the
    differences; answers whether there were none."""
    (bad, passed, tree), lines = run_fixture(tag, fixture_dir, check)
    said = set()
    for line in lines:
        m = re.match(r"(\S+:\d+: .*? (?:in \S+|outside any function)): ", line)
        said.add(m.group(1) if m else line.strip())
    said |= {f"{p}:{n}: {c} in {fn}: pass" for p, n, c, fn, _ in passed}
    said |= {re.match(r"\S+:\d+: \S+ \([^)]*\)", r).group(0) for r in tree.refused}
    flagged = [e for e in expected if not e.endswith((": pass", "(a compiler test)",
                                                      "(a condition the checks cannot read)"))]
    ok = said == expected and bad == len(flagged) and not tree.errors
    if not ok:
        sys.stdout.write(f"tools/{tag}: self-test failed ({bad} flagged, {len(flagged)} expected)\n")
        for e in tree.errors:
            sys.stdout.write(f"  cannot check: {e}\n")
        for s in sorted(said - expected):
            sys.stdout.write(f"  said, not expected: {s}\n")
        for s in sorted(expected - said):
            sys.stdout.write(f"  expected, not said: {s}\n")
    return ok


def run_main(tag, self_test, check_all, report):
    """The command line the source checks share: --root <checkout>,
    --self-test, --list. check_all(root) answers (bad, passed, tree);
    report(bad, passed, tree) prints the closing line."""
    root = ROOT
    args = sys.argv[1:]
    if "--root" in args[:-1]:
        root = os.path.abspath(args[args.index("--root") + 1])
    if not self_test():
        return 1
    if "--self-test" in args:
        print(f"tools/{tag}: self-test passed")
        return 0
    bad, passed, tree = check_all(root)
    for e in tree.errors:
        print(f"tools/{tag}: cannot check: {e}")
    if "--list" in args:
        for path, line, call, function, why in passed:
            print(f"{path}:{line}: {call} in {function}: {why}")
    if tree.errors:
        # Nothing unread is passed: the closing line says the check failed.
        print(f"tools/{tag}: FAILED: {len(tree.errors)} thing(s) could not be read (above), so the tree is not "
              f"checked")
        return 1
    for r in tree.refused:
        print(r)
    report(bad, passed, tree)
    if tree.refused:
        print(f"tools/{tag}: FAILED: {len(tree.refused)} line(s) of engine code test the compiler or a condition the "
              f"checks cannot read (above), so the code gcc builds there is not checked")
        return 1
    return 1 if bad else 0
