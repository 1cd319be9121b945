#!/usr/bin/env python3
"""Writes <pch>.sum for a precompiled header just made by the compile given
after it: a hash of what the header was made from that leaves out the path
of the tree (CCACHE_BASEDIR), so that clones of the tree in other folders
share the compiles that use it (tools/cclaunch.sh).

The hash covers the compiler (its path, size and time, as ccache's own
compiler check does), every argument with the tree's path taken out, and the
path (likewise) and content of every file the compile read, from its
dependency file (-MF). Without a dependency file no sum is written, and
ccache hashes the header itself."""
import hashlib
import os
import shutil
import sys


def relative(text, base):
    return text.replace(base, "<tree>") if base else text


def dependencies(path):
    """The prerequisites of a make-style dependency file."""
    with open(path, errors="surrogateescape") as f:
        text = f.read().replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    names, name, escaped = [], "", False
    for ch in rest:
        if escaped:
            name += ch
            escaped = False
        elif ch == "\\":
            escaped = True
        elif ch.isspace():
            if name:
                names.append(name)
            name = ""
        else:
            name += ch
    if name:
        names.append(name)
    return names


def main(argv):
    pch, command = argv[1], argv[2:]
    base = os.environ.get("CCACHE_BASEDIR", "").rstrip("/")
    depfile = None
    for i, arg in enumerate(command[:-1]):
        if arg == "-MF":
            depfile = command[i + 1]
    if not depfile or not os.path.exists(depfile):
        return 0
    h = hashlib.sha256()
    compiler = shutil.which(command[0]) or command[0]
    st = os.stat(os.path.realpath(compiler))
    h.update(f"{compiler}\0{st.st_size}\0{st.st_mtime_ns}\0".encode())
    for arg in command:
        h.update(relative(arg, base).encode(errors="surrogateescape") + b"\0")
    for dep in dependencies(depfile):
        full = os.path.abspath(dep)
        if full == os.path.abspath(pch):
            continue
        h.update(relative(full, base).encode(errors="surrogateescape") + b"\0")
        with open(full, "rb") as f:
            h.update(hashlib.sha256(f.read()).digest())
    tmp = f"{pch}.sum.{os.getpid()}"
    with open(tmp, "w") as f:
        f.write(h.hexdigest() + "\n")
    os.replace(tmp, pch + ".sum")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
