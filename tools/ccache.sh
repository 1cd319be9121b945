# Sourced by the build scripts, from the top of the tree: when ccache is
# installed, every compile goes through it (tools/cclaunch.sh), with paths
# relative to the checkout so that another clone of the tree reuses what
# this one compiled. The clang test programs compile with a precompiled
# header, which ccache keeps only when told that its time stamps and macros
# do not matter, and shares between clones through the hash cclaunch.sh
# writes beside it.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$PWD/tools/cclaunch.sh" -DCMAKE_CXX_COMPILER_LAUNCHER="$PWD/tools/cclaunch.sh")
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true CCACHE_PCH_EXTSUM=true
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
