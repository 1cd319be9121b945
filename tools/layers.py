#!/usr/bin/env python3
"""The layer check: every file of platform/, core/ and game/ includes only
headers of its own folder or of folders in layers below it, and no folders
include each other in a circle; and none of them makes a temporary file
another way than through CreateTemporaryFile (platform/tempfile.cpp); and no
header of the project opens an anonymous namespace. The order is the one CMakeLists.txt states
(TILLORY_LAYERS, lowest first); game/ itself sits on top. Prints each upward
include and each circle; exits 1 when there is any. Run from anywhere."""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INC = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Making a temporary file by hand: a ".part" or ".tmp" name, the mk*temp calls,
# tmpfile, O_TMPFILE.
TEMPFILE = re.compile(r'\.part\b|\.tmp"|\bmk(o?s?temp|ostemps|stemps)\s*\(|\btmpfile\s*\(|\btmpnam\s*\(|\bO_TMPFILE\b')
# Folders that are no layer of their own: the message schema (generated
# headers, below everything but platform) and the built-in Lua.
SIDE = {"core/proto": 0.5, "core/scripts": None}
ANONYMOUS = re.compile(r'^\s*namespace\s*\{')


def read_layers():
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    m = re.search(r"set\(TILLORY_LAYERS\s+([^)]*)\)", text)
    if not m:
        sys.exit("tools/layers.py: no set(TILLORY_LAYERS ...) in CMakeLists.txt")
    return m.group(1).split() + ["game"]


def folder_of(path, layers):
    # The deepest layer folder holding the path (game/world before game).
    parts = path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        cand = "/".join(parts[:n])
        if cand in layers or cand in SIDE:
            return cand
    return None


def main():
    layers = read_layers()
    rank = {name: i for i, name in enumerate(layers)}
    rank.update({k: v for k, v in SIDE.items() if v is not None})
    files = []
    for top in ("platform", "core", "game"):
        for dp, _, fns in os.walk(os.path.join(ROOT, top)):
            for fn in fns:
                if fn.endswith((".cpp", ".h", ".hpp", ".cc", ".c")):
                    files.append(os.path.relpath(os.path.join(dp, fn), ROOT))
    bad = []
    edges = collections.defaultdict(set)
    why = {}
    for f in sorted(files):
        src = folder_of(f, rank)
        if src is None or src not in rank:
            bad.append(f"{f}: in no layer folder (add the folder to TILLORY_LAYERS in CMakeLists.txt)")
            continue
        for inc in INC.findall(open(os.path.join(ROOT, f), errors="replace").read()):
            # Project headers only: generated schema headers have no file
            # in the tree but still name their folder.
            if not (os.path.exists(os.path.join(ROOT, inc)) or inc.startswith("core/proto/")):
                continue
            dst = folder_of(inc, rank)
            if dst is None or dst == src:
                continue
            edges[src].add(dst)
            why.setdefault((src, dst), f"{f} -> {inc}")
            if dst not in rank or rank[dst] > rank[src]:
                bad.append(f"upward include: {f} -> {inc} ({src} is below {dst})")
    # Circles between folders (depth-first search for back edges).
    state, stack = {}, []

    def visit(v):
        state[v] = 1
        stack.append(v)
        for w in sorted(edges.get(v, ())):
            if state.get(w) == 1:
                loop = stack[stack.index(w):] + [w]
                bad.append("circle: " + " -> ".join(loop) + "  (e.g. " +
                           "; ".join(why[(a, b)] for a, b in zip(loop, loop[1:])) + ")")
            elif w not in state:
                visit(w)
        stack.pop()
        state[v] = 2

    for v in sorted(edges):
        if v not in state:
            visit(v)
    # Every saver makes its temporary file through CreateTemporaryFile
    # (platform/tempfile.cpp): new, owner-only, named after its process so
    # that the next save removes it once that process is gone.
    for f in sorted(files):
        if f in ("platform/tempfile.cpp", "platform/tempfile.h"):
            continue
        text = open(os.path.join(ROOT, f), errors="replace").read()
        for n, line in enumerate(text.splitlines(), 1):
            if TEMPFILE.search(line):
                bad.append(f"{f}:{n}: a temporary file made another way than CreateTemporaryFile: {line.strip()}")
    # A header's anonymous namespace is a different one in every file that
    # includes it: a class of external linkage built on a type from it
    # breaks the one-definition rule. gcc warns of that only for a header
    # (-Wsubobject-linkage), which cannot tell a header from a source in a
    # unity unit, where that warning is off (CMakeLists.txt); this rule
    # stands in for it.
    for top in ("platform", "core", "game", "tests", "bench", "fuzz", "tools"):
        for dp, _, fns in os.walk(os.path.join(ROOT, top)):
            for fn in sorted(fns):
                if not fn.endswith((".h", ".hpp")):
                    continue
                f = os.path.relpath(os.path.join(dp, fn), ROOT)
                with open(os.path.join(ROOT, f), errors="replace") as header:
                    for n, line in enumerate(header, 1):
                        if ANONYMOUS.match(line):
                            bad.append(f"{f}:{n}: an anonymous namespace in a header (name the namespace, or move "
                                       f"the code into the one source that uses it)")
    for line in bad:
        print(line)
    print("layers: " + " < ".join(layers) + (" -- FAILED" if bad else " -- ok"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
