#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang, AddressSanitizer and
# UBSan in build-asan (the folder the test command's sanitizer run shares),
# then runs each target for the given number of seconds (default 300) from
# its seed corpus in fuzz/corpus/<target>/. New inputs go to
# build-asan/fuzz-corpus/<target>/, crashes to build-asan/fuzz-crashes/.
# Ends with a failure when any target found a crash.
# With TILLORY_FUZZ_RUNS=N each target instead runs N inputs beyond its
# seeds, whatever the time (with TILLORY_FUZZ_SEED, the same inputs on every
# machine); a target that fails then runs them once more (unless a
# sanitizer reported), fails only if it fails again, and is otherwise named
# at the end as flaky. Each target runs
# with TMPDIR set to a folder of its own under build-asan/fuzz-tmp/, removed
# after the run however it ended.
#   tools/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
jobs=${TILLORY_JOBS:-$(nproc)}
build=build-asan

if ! command -v clang++-14 >/dev/null; then bash tools/deps.sh; fi
source tools/ccache.sh
# (sanitizer_report: what a sanitizer's report looks like.)
source tools/testrun.sh
# The same configuration as the test command's sanitizer build
# (tools/test.sh), so that neither rebuilds what the other built.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only -O1" -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
  -DTILLORY_FUZZ=ON -DTILLORY_BENCH=OFF "${launcher[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# The same leak suppressions as the suite (system libraries only).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp:print_suppressions=0}
# Targets run side by side, one per core, each for the given time.
run_target() {
  local t=$1 work="$build/fuzz-corpus/$1" crashes="$build/fuzz-crashes"
  mkdir -p "$work" "$crashes" "fuzz/corpus/$t"
  # -timeout: one input taking longer is a hang; -rss_limit_mb: the targets
  # keep their bounds well below it.
  # A dictionary beside the target (fuzz/<target>.dict) is used when present.
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # TILLORY_FUZZ_SEED fixes the mutation sequence, so a run from the same
  # seeds repeats the one before it (only as far as its time allows).
  local seed=()
  [ -n "${TILLORY_FUZZ_SEED:-}" ] && seed=(-seed="$TILLORY_FUZZ_SEED")
  local budget=(-max_total_time="$seconds") what="${seconds}s"
  if [ -n "${TILLORY_FUZZ_RUNS:-}" ]; then
    budget=(-runs="$TILLORY_FUZZ_RUNS"); what="$TILLORY_FUZZ_RUNS runs"
  fi
  # Each run has a temporary folder of its own, emptied after it however the
  # target ended (a crash or time-out skips the target's own clean-up).
  local tmp="$PWD/$build/fuzz-tmp/$t"
  run_once() {
    rm -rf "$tmp"
    mkdir -p "$tmp"
    local status=0
    TMPDIR="$tmp" "./$build/$t" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" \
      "${seed[@]}" -print_final_stats=0 -artifact_prefix="$crashes/$t-" "$work" "fuzz/corpus/$t" \
      >"$build/fuzz-$t.log" 2>&1 || status=$?
    rm -rf "$tmp"
    return $status
  }
  if run_once; then
    echo "== $t ($what): $(grep "DONE" "$build/fuzz-$t.log" | tail -n 1)"
    return
  fi
  echo "== $t ($what) FAILED"
  tail -n 60 "$build/fuzz-$t.log"
  # A fixed number of runs from a fixed seed repeats its inputs: a target
  # that fails runs them once more, and fails only if it fails again (a
  # loaded machine can push one input past the time-out). A timed run's
  # failure is a find and stands, and so does a sanitizer's report.
  if [ -n "${TILLORY_FUZZ_RUNS:-}" ] && ! grep -qE "$sanitizer_report" "$build/fuzz-$t.log"; then
    cp "$build/fuzz-$t.log" "$build/fuzz-$t.first.log"
    if run_once; then
      echo "== $t ($what) passed on its second run (flaky; first run in $build/fuzz-$t.first.log)"
      touch "$build/fuzz-$t.flaky"
      return
    fi
    echo "== $t ($what) FAILED again"
    tail -n 60 "$build/fuzz-$t.log"
  fi
  touch "$build/fuzz-$t.failed"
}
rm -f "$build"/fuzz-*.failed "$build"/fuzz-*.flaky "$build"/fuzz-*.first.log
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
failed=() flaky=()
for t in "${targets[@]}"; do
  if [ -e "$build/fuzz-$t.failed" ]; then failed+=("$t"); fi
  if [ -e "$build/fuzz-$t.flaky" ]; then flaky+=("$t"); fi
done
if [ ${#flaky[@]} -gt 0 ]; then echo "Fuzz targets that passed only on their second run (flaky): ${flaky[*]}"; fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build/fuzz-crashes/)"
  exit 1
fi
