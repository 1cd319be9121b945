#!/bin/sh
# The compiler launcher of the builds tools/test.sh configures: every
# compile goes through ccache. A precompiled header holds the absolute path
# of its build folder, and ccache hashes it into every compile that uses it,
# so another clone of the tree would compile every test file again. Beside
# each precompiled header (clang's .pch, gcc's .gch) this also writes
# <header>.pch.sum or .gch.sum (tools/pchsum.py:
# a hash of the compiler, its arguments with the tree's path left out, and
# every file the header read), which ccache hashes instead of the header
# (CCACHE_PCH_EXTSUM, set by tools/test.sh).
pch=
prev=
for arg do
  if [ "$prev" = -o ]; then
    case $arg in *.pch | *.gch) pch=$arg ;; esac
  fi
  prev=$arg
done
if [ -z "$pch" ]; then
  exec ccache "$@"
fi
rm -f "$pch.sum"
ccache "$@" || exit $?
exec python3 "$(dirname "$0")/pchsum.py" "$pch" "$@"
