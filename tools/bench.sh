#!/usr/bin/env bash
# Builds the Google Benchmark programs (bench/*.cpp) in an optimised build of
# their own (build-bench, TILLORY_BENCH=ON) and runs them; the test command
# does not build them. Arguments go to every program, e.g.
#   tools/bench.sh --benchmark_filter=Pack
# TILLORY_BENCH_ONLY="bench_pack bench_text" runs only those programs;
# TILLORY_JOBS=3 builds with 3 jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v cmake >/dev/null; then bash tools/deps.sh; fi
jobs=${TILLORY_JOBS:-$(nproc)}
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
source tools/ccache.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTILLORY_BENCH=ON -DTILLORY_TESTS=OFF \
  "${launcher[@]}" >/dev/null
programs=()
if [ -n "${TILLORY_BENCH_ONLY:-}" ]; then
  read -r -a programs <<<"$TILLORY_BENCH_ONLY"
else
  for src in bench/*.cpp; do programs+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-bench -j "$jobs" --target "${programs[@]}"
for p in "${programs[@]}"; do
  echo "== $p"
  "./build-bench/$p" "$@"
done
