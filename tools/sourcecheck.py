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

A unit is left unparsed only when neither its file nor any engine header it
includes contains a word the checks look for (their names, and the names of
macros whose bodies hold one); a header with such a word is read through
one unit that includes it. Every engine source file must be compiled by
the build or included by a file that is; one that is not, a unit that does
not parse, or a compile database that is missing, fails the check: nothing
is passed unread. The standard library's headers go into one precompiled
header per set of flags, so that each unit parses only the engine's code and
the other libraries' headers."""
import hashlib
import json
import multiprocessing
import os
import pickle
import re
import shlex
import subprocess
import sys
import tempfile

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


class Fact:
    """One use in the engine's code. kind: "ref" (a function it resolves
    to), "unresolved" (a name the compiler could not resolve yet), "new" (a
    class created with new). name: the function's qualified name without
    namespaces ("TMutex::Unlock", "lua_getfield") or the class's; simple:
    its last part; lockable: a member of a class that has a locking method
    (its own or a base's); owner: the function definition it sits in
    (qualified without namespaces; None at namespace scope); owner_line: the
    first line of that definition (its template line, if any); args: the
    argument tokens of an ARGUMENT_CALLS call."""
    __slots__ = ("path", "line", "column", "kind", "name", "simple", "qualified", "lockable", "owner",
                 "owner_line", "args")

    def __init__(self, **values):
        for k in self.__slots__:
            setattr(self, k, values.get(k))

    def key(self):
        return tuple(getattr(self, k) for k in self.__slots__ if k != "args") + (tuple(self.args or ()),)


def _load_library():
    if not cindex.Config.loaded and os.path.exists(LIBCLANG):
        cindex.Config.set_library_file(LIBCLANG)


def _relative(root, path):
    rel = os.path.relpath(os.path.realpath(path), os.path.realpath(root))
    return None if rel.startswith("..") else rel


def _engine(rel):
    return rel is not None and rel.split(os.sep)[0] in FOLDERS


def _qualified(cursor, with_namespaces=False):
    parts = []
    c = cursor
    while c is not None and c.kind.name != "TRANSLATION_UNIT":
        if c.kind.name == "NAMESPACE" and not with_namespaces:
            pass
        elif c.kind.name == "LINKAGE_SPEC":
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
        kind = child.kind.name
        if kind in ("CXX_METHOD", "FUNCTION_TEMPLATE") and child.spelling in LOCKING_METHODS:
            return True
        if kind == "CXX_BASE_SPECIFIER":
            base = child.referenced or child.type.get_declaration()
            if base is not None and _lockable(base, seen):
                return True
    return False


class _Walker:
    def __init__(self, root, tu):
        self.root = root
        self.tu = tu
        self.facts = {}
        self.rel_cache = {}
        self.lockable_cache = {}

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

    def lockable(self, cls):
        usr = cls.get_usr()
        if usr not in self.lockable_cache:
            self.lockable_cache[usr] = _lockable(cls)
        return self.lockable_cache[usr]

    def reference(self, cursor, owner):
        target = cursor.referenced
        kind = cursor.kind.name
        if target is None or kind == "OVERLOADED_DECL_REF" or target.kind.name not in FUNCTION_KINDS:
            if target is not None and target.kind.name not in FUNCTION_KINDS and kind != "OVERLOADED_DECL_REF":
                return  # a variable, a field, an enumerator
            name = cursor.spelling
            if not name:
                # A dependent member (`lock.unlock()` in a template) has no
                # spelling: its name is the last word of its tokens.
                words = [t.spelling for t in cursor.get_tokens() if WORD.fullmatch(t.spelling)]
                name = words[-1] if words else ""
            if name:
                self.add(cursor, owner, kind="unresolved", name=name, simple=name, qualified=name, lockable=False)
            return
        parent = target.semantic_parent
        lockable = parent is not None and parent.kind.name in CLASS_KINDS and self.lockable(parent)
        self.add(cursor, owner, kind="ref", name=_qualified(target), simple=target.spelling,
                 qualified=_qualified(target, True), lockable=lockable)

    def visit(self, cursor, owner, top):
        kind = cursor.kind.name
        if top and kind != "TRANSLATION_UNIT":
            rel = self.rel(cursor.location)
            if not _engine(rel):
                return
        if kind in FUNCTION_KINDS and cursor.is_definition():
            owner = (_qualified(cursor), cursor.extent.start.line)
        elif kind == "VAR_DECL" and owner is None:
            # A lambda that initialises a variable at namespace scope is
            # named by the variable; the initialiser's own calls run at
            # start-up, outside every function.
            owner_here = None
            for child in cursor.walk_preorder():
                if child.kind.name == "LAMBDA_EXPR":
                    owner_here = (cursor.spelling, cursor.extent.start.line)
                    break
            for child in cursor.get_children():
                if child.kind.name == "LAMBDA_EXPR" and owner_here:
                    self.visit(child, owner_here, False)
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
        elif kind == "CALL_EXPR" and cursor.spelling in ARGUMENT_CALLS:
            target = cursor.referenced
            if target is not None and target.kind.name == "FUNCTION_DECL":
                # The call's own tokens: an argument spelt by a macro
                # (LOCK_UN) has no tokens of its own.
                args = [t.spelling for t in cursor.get_tokens()][1:]
                self.add(cursor, owner, kind="ref", name=cursor.spelling, simple=cursor.spelling,
                         qualified=_qualified(target, True), lockable=False, args=args)
                # The callee's own reference is the same use, with no arguments.
                for child in cursor.get_children():
                    if child.kind.name not in REFERENCE_KINDS and not (
                            child.kind.name == "UNEXPOSED_EXPR" and child.referenced == target):
                        self.visit(child, owner, False)
                return
        for child in cursor.get_children():
            self.visit(child, owner, top and kind in SCOPE_KINDS | {"TRANSLATION_UNIT"})


def _parse_unit(job):
    """Worker: parses one unit and answers (file, facts, engine files it
    includes, error lines)."""
    root, path, args = job
    _load_library()
    sys.setrecursionlimit(20000)
    index = cindex.Index.create()
    try:
        tu = index.parse(path, args=args)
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


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*["<]([^">]+)[">]', re.M)
WORD = re.compile(r"[A-Za-z_]\w*")
DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)((?:[^\n]*\\\n)*[^\n]*)", re.M)


def engine_files(root):
    for top in FOLDERS:
        for dp, _, fns in os.walk(os.path.join(root, top)):
            for fn in sorted(fns):
                if fn.endswith(SOURCE_EXTENSIONS + HEADER_EXTENSIONS):
                    yield os.path.relpath(os.path.join(dp, fn), root)


class Tree:
    """The engine's files and their units, parsed for the facts that the
    words given can lead to."""

    def __init__(self, root, database=None):
        self.root = root
        self.database = database or os.path.join(root, "build-asan", "compile_commands.json")
        self.errors = []
        self.facts = []
        self.parsed = 0
        self.units = 0
        self.folder = os.path.join(os.path.dirname(self.database), "sourcecheck")

    def _texts(self):
        texts = {}
        for rel in engine_files(self.root):
            with open(os.path.join(self.root, rel), errors="replace") as f:
                texts[rel] = f.read()
        return texts

    def _includes(self, rel, text):
        out = []
        for name in INCLUDE.findall(text):
            for base in (os.path.dirname(rel), ""):
                cand = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(os.path.join(self.root, cand)):
                    out.append(cand)
                    break
        return out

    def load(self, words, jobs=None):
        """Parses the units that can hold a use of one of the words and
        gathers their facts. Answers False (with self.errors) when anything
        could not be read."""
        if not os.path.exists(self.database):
            self.errors.append(f"{os.path.relpath(self.database, self.root)} is missing: configure the clang "
                               f"build first (tools/test.sh does)")
            return False
        with open(self.database) as f:
            entries = json.load(f)
        os.makedirs(self.folder, exist_ok=True)
        texts = self._texts()
        units = {}
        for e in entries:
            rel = _relative(self.root, e["file"])
            if _engine(rel) and rel.endswith(SOURCE_EXTENSIONS):
                units.setdefault(rel, e)
        self.units = len(units)
        graph = {rel: self._includes(rel, text) for rel, text in texts.items()}

        def closure(rel):
            seen, todo = set(), [rel]
            while todo:
                r = todo.pop()
                if r in seen:
                    continue
                seen.add(r)
                todo.extend(graph.get(r, ()))
            return seen

        closures = {rel: closure(rel) for rel in units}
        placed = set().union(*closures.values()) if closures else set()
        for rel in sorted(set(texts) - placed):
            self.errors.append(f"{rel}: no unit of the build compiles or includes it, so it cannot be read as "
                               f"the compiler does; add it to the build or remove it")
        # The words (a set, or a pattern a whole word must match), with the
        # macros that expand to one of them (to a fixed point).
        wanted = words.fullmatch if hasattr(words, "fullmatch") else set(words).__contains__
        found = {w for t in texts.values() for w in set(WORD.findall(t)) if wanted(w)}
        defines = [(m.group(1), set(WORD.findall(m.group(2))), "##" in m.group(2))
                   for t in texts.values() for m in DEFINE.finditer(t)]
        grew = True
        while grew:
            grew = False
            for name, body, pastes in defines:
                if name not in found and (body & found or pastes):
                    found.add(name)
                    grew = True
        hits = {rel for rel, t in texts.items() if found & set(WORD.findall(t))}
        chosen = [rel for rel in sorted(units) if rel in hits]
        covered = set()
        for rel in chosen:
            covered |= closures[rel]
        for header in sorted(hits - set(units) - covered):
            for rel in sorted(units):
                if header in closures[rel]:
                    chosen.append(rel)
                    covered |= closures[rel]
                    break
        jobs_list = self._jobs(chosen, units, texts)
        facts = {}
        # A unit's facts are kept (build-asan/sourcecheck/) under the hash of
        # its flags, the engine files it includes and this module, so that
        # the second check, or a run over an unchanged unit, reads them again.
        with open(os.path.abspath(__file__), "rb") as f:
            me = f.read()
        keys, todo = {}, []
        for job in jobs_list:
            rel = _relative(self.root, job[1])
            h = hashlib.sha1(me + "\0".join(job[2]).encode())
            for r in sorted(closures[rel]):
                h.update(r.encode() + b"\0" + texts[r].encode(errors="replace"))
            keys[job[1]] = os.path.join(self.folder, "facts-" + h.hexdigest() + ".pickle")
            if os.path.exists(keys[job[1]]):
                with open(keys[job[1]], "rb") as f:
                    for fact in pickle.load(f):
                        facts[fact.key()] = fact
            else:
                todo.append(job)
        jobs_list = todo
        self.parsed = len(jobs_list)
        if jobs_list:
            # The cores this process may run on (a taskset or a container
            # gives fewer than the machine has).
            workers = min(jobs or len(os.sched_getaffinity(0)) or 1, len(jobs_list))
            if workers > 1:
                with multiprocessing.Pool(workers) as pool:
                    results = pool.map(_parse_unit, jobs_list, chunksize=1)
            else:
                results = [_parse_unit(j) for j in jobs_list]
            for path, unit_facts, _, errors in results:
                self.errors.extend(errors)
                if not errors:
                    tmp = keys[path] + f".{os.getpid()}"
                    with open(tmp, "wb") as f:
                        pickle.dump(unit_facts, f)
                    os.replace(tmp, keys[path])
                for fact in unit_facts:
                    facts[fact.key()] = fact
        self.facts = sorted(facts.values(), key=lambda f: (f.path, f.line, f.column, f.name or ""))
        return not self.errors

    def _jobs(self, chosen, units, texts):
        """(root, file, args) per chosen unit; the standard headers the
        engine includes go into a precompiled header per set of flags."""
        std = sorted({n for t in texts.values() for n in INCLUDE.findall(t)
                      if "." not in n and "/" not in n and re.match(r"^[a-z_0-9]+$", n)})
        folder = self.folder
        jobs, pchs = [], {}
        for rel in chosen:
            e = units[rel]
            args = _unit_args(e)
            key = hashlib.sha1(("\0".join(args + std)).encode()).hexdigest()[:16]
            if key not in pchs:
                pchs[key] = self._pch(folder, key, args, std)
            pch = pchs[key]
            jobs.append((self.root, e["file"], args + (["-include-pch", pch] if pch else [])))
        return jobs

    def _pch(self, folder, key, args, std):
        if not std:
            return None
        pch = os.path.join(folder, f"std-{key}.pch")
        if os.path.exists(pch):
            return pch
        header = os.path.join(folder, f"std-{key}.h")
        with open(header, "w") as f:
            f.write("".join(f"#include <{n}>\n" for n in std))
        tmp = pch + f".{os.getpid()}"
        r = subprocess.run([COMPILER] + args + ["-x", "c++-header", header, "-Xclang", "-emit-pch", "-o", tmp],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            return None  # parsed without it: slower, the same facts
        os.replace(tmp, pch)
        return pch


def marked(root, path, line, mark, cache={}):
    """The reason of a mark ("<mark> <why>") in the comment lines directly
    above the given line of the file (the mark's line and the comment lines
    after it), else None."""
    if (root, path) not in cache:
        with open(os.path.join(root, path), errors="replace") as f:
            cache[(root, path)] = f.read().split("\n")
    lines = cache[(root, path)]
    i = line - 2
    block = []
    while i >= 0 and lines[i].lstrip().startswith("//"):
        block.insert(0, lines[i].lstrip()[2:].strip())
        i -= 1
    for k, body in enumerate(block):
        if body.startswith(mark):
            return " ".join([body[len(mark):].strip()] + block[k + 1:]).strip()
    return None


def check_uses(tag, uses, allowed, out, complaint):
    """uses: (path, line, call, function, reason or None). Writes
    complaint(path, line, call, function) for each neither marked nor
    allowed; notes allowed entries that match nothing. Answers the number
    flagged and the passed uses (path, line, call, function, reason)."""
    bad, passed, used = 0, [], set()
    for path, line, call, name, reason in uses:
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
        out.write(f"tools/{tag}: note: the allowed entry {key} matches nothing\n")
    return bad, passed


def run_check(tag, root, words, find, allowed, out, advice, jobs=None, database=None):
    """Reads the tree for the words, and writes "<file>:<line>: <call> in
    <function>: <advice>" for each use find(tree) yields ((path, line,
    call, function, reason or None)) that is neither marked nor allowed.
    Answers the number flagged, the passed uses and the tree read."""
    tree = Tree(root, database)
    tree.load(words, jobs)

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
    """Copies tools/checks_fixtures/<fixture_dir> into a fresh folder, makes
    its compile database and answers check(root, out) and the lines it
    wrote."""
    import shutil
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checks_fixtures", fixture_dir)
    with tempfile.TemporaryDirectory() as root:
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
    each use passed. Prints the differences; answers whether there were
    none."""
    (bad, passed, tree), lines = run_fixture(tag, fixture_dir, check)
    said = set()
    for line in lines:
        m = re.match(r"(\S+:\d+: .*? (?:in \S+|outside any function)): ", line)
        said.add(m.group(1) if m else line.strip())
    said |= {f"{p}:{n}: {c} in {fn}: pass" for p, n, c, fn, _ in passed}
    flagged = [e for e in expected if not e.endswith(": pass")]
    ok = said == expected and bad == len(flagged) and not tree.errors
    if not ok:
        sys.stdout.write(f"tools/{tag}: self-test failed\n")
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
    report(bad, passed, tree)
    return 1 if bad or tree.errors else 0
