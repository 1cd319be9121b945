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
# at the end as flaky (its second run's output in build-asan/fuzz-<target>.log.again).
# Each target runs under a time limit (below), with TMPDIR set to a folder
# of its own under build-asan/fuzz-tmp/, removed however the run ended.
#   tools/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
jobs=${TILLORY_JOBS:-$(nproc)}
build="build-asan"

if ! command -v clang++-14 >/dev/null; then bash tools/deps.sh; fi
source tools/ccache.sh
# (How a stage runs its programs, each under a limit: runs_start, runs_end.)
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
# Targets run side by side, one per core, each for the given time or
# number of inputs, each under a time limit (tools/testrun.sh runs them and
# collects every status): a counted run's limit is the suite's for a run of
# no known cost (five minutes; its 500 inputs take seconds), a timed run's
# its seconds and five minutes more, since libFuzzer's own -timeout
# covers only the time inside one input: a target that ends its inputs and
# then hangs (in a global destructor, say) is ended at its limit, named,
# and fails the command.
if [ -n "${TILLORY_FUZZ_RUNS:-}" ]; then
  budget=(-runs="$TILLORY_FUZZ_RUNS") what="$TILLORY_FUZZ_RUNS runs" limit=$(time_limit 0)
  # A fixed number of runs from a fixed seed repeats its inputs: a target
  # that fails runs them once more, and fails only if it fails again (a
  # loaded machine can push one input past the time-out), unless a
  # sanitizer reported.
  runs_again=1
else
  budget=(-max_total_time="$seconds") what="${seconds}s" limit=$((seconds + $(time_limit 0)))
  # A timed run's failure is a find and stands.
  runs_again=0
fi
# TILLORY_FUZZ_SEED fixes the mutation sequence, so a run from the same
# seeds repeats the one before it (only as far as its time allows).
seed=()
[ -n "${TILLORY_FUZZ_SEED:-}" ] && seed=(-seed="$TILLORY_FUZZ_SEED")
crashes="$build/fuzz-crashes"
# Each run has a temporary folder of its own, emptied before it (and before
# its second run) and removed after the stage however it ended (a crash or
# time-out skips the target's own clean-up).
fuzz_tmp="$PWD/$build/fuzz-tmp"
# (An interrupted run ends its targets too: each runs in a process group of
# its own.)
trap 'limited_stop; rm -rf "$fuzz_tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
fuzz_before() {
  rm -rf "${fuzz_tmp:?}/$1"
  mkdir -p "$fuzz_tmp/$1"
}
run_before=fuzz_before
# What the log shows of a run: the last line of its summary when it passed,
# its last 60 lines when it failed.
fuzz_show() {
  if [ "$2" -eq 0 ]; then grep "DONE" "$1" | tail -n 1 || true; else tail -n 60 "$1"; fi
}
run_show=fuzz_show
run_slots=$jobs
rm -f "$build"/fuzz-*.failed "$build"/fuzz-*.flaky "$build"/fuzz-*.first.log
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work" "$crashes" "fuzz/corpus/$t"
  # -timeout: one input taking longer is a hang; -rss_limit_mb: the targets
  # keep their bounds well below it.
  # A dictionary beside the target (fuzz/<target>.dict) is used when present.
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  runs_start "$t" "$limit" "$build/fuzz-$t.log" env TMPDIR="$fuzz_tmp/$t" "./$build/$t" "${budget[@]}" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 "${dict[@]}" "${seed[@]}" -print_final_stats=0 \
    -artifact_prefix="$crashes/$t-" "$work" "fuzz/corpus/$t"
done
while runs_running; do runs_end; done
# (tools/test.sh names the flaky targets at its end.)
for t in "${flaky[@]}"; do touch "$build/fuzz-$t.flaky"; done
if [ ${#flaky[@]} -gt 0 ]; then echo "Fuzz targets that passed only on their second run (flaky, $what): ${flaky[*]}"; fi
if [ ${#stage_failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed ($what): ${stage_failed[*]} (inputs in $crashes/)"
  exit 1
fi
