#!/usr/bin/env bash
# Installs what is missing, checks the layers and the source rules, builds
# and runs every test. The stages, in order:
#  - the source checks (layers, Lua calls, locks), which read the code
#    through libclang with the clang build's compile commands, and the
#    scripting reference (docs/scripting.md) against the binding tables;
#  - gcc warnings: every source (the game, its tools, every test, the
#    benchmarks and the fuzz targets) compiled, not linked, in exactly the
#    play command's configuration (so both share the compiler cache), in a
#    fresh folder (build-test) so that every warning is printed again (the
#    cache replays them); any "warning:" fails the command;
#  - every test that starts a thread in its own process, under
#    ThreadSanitizer, in a gcc Debug build (build-tsan) of only the test
#    files that hold them (the suite's programs fail a test that starts a
#    thread and is not among them);
#  - one clang build with AddressSanitizer and UBSan (build-asan): each
#    libFuzzer target runs briefly, then the whole suite runs there, through
#    CTest, under AddressSanitizer, LeakSanitizer and UBSan, with the GL
#    driver kept loaded for the leak scan (tests/support/keepgl.c).
# Every test program runs its tests in a shuffled order, in every stage.
# TILLORY_SKIP_SANITIZERS=1 leaves out the two sanitizer builds: build-test
# is then linked and the whole suite runs there. Benchmarks are only
# compiled here, for their warnings: tools/bench.sh builds and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
jobs=$(nproc)
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
source tools/ccache.sh
# How the test stages run programs side by side, each under its time
# limit, collect every status, read their output and run a failure once
# more; its self-test (that logic on stand-in programs, a few seconds) runs
# beside the source checks.
source tools/testrun.sh
bash tools/testrun.sh >build-testrun.log 2>&1 &
testrun_check=$!
# Nothing left in the environment changes what runs: a GTEST_FILTER there
# would make every program pass with no test run.
gtest_clear_environment

# Every test program runs its tests in an order shuffled from one seed
# (GoogleTest reads GTEST_SHUFFLE and GTEST_RANDOM_SEED; CTest and the
# ThreadSanitizer stage hand them on), so that a test that depends on what
# ran before it in its process fails where the dependence is made. The seed
# is new for each run and printed at its start and end;
# TILLORY_TEST_SEED=<seed> bash tools/test.sh runs the same orders again.
test_seed=${TILLORY_TEST_SEED:-$((RANDOM % 99999 + 1))}
if ! [[ "$test_seed" =~ ^[0-9]+$ ]] || [ "$test_seed" -lt 1 ] || [ "$test_seed" -gt 99999 ]; then
  echo "TILLORY_TEST_SEED must be a number from 1 to 99999, not '$test_seed'" >&2
  exit 2
fi
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$test_seed
echo "== Test order seed $test_seed (TILLORY_TEST_SEED=$test_seed bash tools/test.sh repeats it)"

# Each stage's heading gives the minutes and seconds the command has run
# so far, so a log shows what each stage cost.
stage() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$1"; }

# The clang build's configuration, its generated headers and its compile
# commands (build-asan/compile_commands.json), which the source checks read;
# tools/fuzz.sh configures it the same way.
configure_asan() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-gline-tables-only -O1" -DCMAKE_CXX_FLAGS_DEBUG="-gline-tables-only -O1" \
    -DTILLORY_FUZZ=ON -DTILLORY_BENCH=OFF "${launcher[@]}" >/dev/null
}
configure_asan
generated=$(ninja -C build-asan -t targets all | sed -n 's/^\([^:]*\.pb\.h\):.*/\1/p')
# shellcheck disable=SC2086
if [ -n "$generated" ]; then ninja -C build-asan $generated >/dev/null; fi

# No file includes a header of a layer above its own; no folders include
# each other in a circle.
stage "Layers"
python3 tools/layers.py
# The Lua calls that can run a script's metamethods or raise a script's
# error (lua_getfield and its kin, luaL_check..., luaL_error, LuaStack's
# ...InLuaCall members) appear only where a Lua error they raise stays inside
# Lua: in functions Lua calls or inside a protected call. Both checks read
# each unit in every configuration its code differs in (NDEBUG), and refuse
# engine code that tests the compiler (they read gcc's configurations
# through clang); the first parses the units of both, each once, and the
# second finds them kept.
stage "Lua calls"
python3 tools/luacalls.py
# Every lock and pixel lock of the engine is held by a guard: a lock taken
# or released by hand, or a guard kept past its block, stays held when a
# throw or a return leaves the function on some path.
stage "Locks"
python3 tools/lockpairs.py
# docs/scripting.md gives a room script's whole interface: the handlers the
# engine calls, the spawn-table fields, the constant tables and every method
# a script can call; it is made from the binding tables and the notes beside
# the handler calls and must say what they say.
stage "Scripting reference"
python3 tools/scriptref.py --check
if ! wait "$testrun_check"; then
  cat build-testrun.log
  exit 1
fi

# Every stage follows one rule for a test that fails: it runs once more and
# fails the command only if it fails again (a sanitizer's exit scan failing
# in its own code, or a loaded machine, can fail a sound test once). Its
# first output stays in the log, and a test that passed only on its second
# run is named at the end of the command, whatever ends it, so that a flaky
# test never hides. Three failures are faults, never flaky, and fail the
# command whatever a second run does: one whose output holds a sanitizer's
# report (tools/testrun.sh), a run that reached its time limit, and a run
# that ran no test.
flaky=()
name_flaky() {
  limited_stop
  stage "End"
  echo "== Test order seed $test_seed (TILLORY_TEST_SEED=$test_seed bash tools/test.sh repeats it)"
  if [ ${#flaky[@]} -gt 0 ]; then
    echo "== Passed only on their second run (flaky):"
    printf '   %s\n' "${flaky[@]}"
  fi
}
trap name_flaky EXIT
# (An interrupted command exits through that too.)
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs the tests of a build folder through CTest (extra arguments select
# them); a test that fails runs once more. Each test's time limit (its
# TIMEOUT, CMakeLists.txt) is ten times its known cost (tests/longtests.cmake),
# five minutes at least: it catches a hang, never a slow machine. A test
# whose failing output holds a sanitizer's report fails the command even
# when its second run passes: only a failure without one can be flaky.
# On a small machine two tests share a core: much of each test is process
# start-up, waiting on its own threads, child programs, loopback servers,
# the GL driver and files. Both test stages run this many at once.
test_jobs=$jobs
[ "$jobs" -lt 4 ] && test_jobs=$((jobs * 2))
ctest_run() {
  local folder=$1
  shift
  # (A test's whole output is kept, a passing test's too, so that a report
  # at its end and its summary are read.)
  local status=0 log="$folder/Testing/Temporary/LastTest.log" empty=()
  (cd "$folder" && ctest --output-on-failure --test-output-size-passed 8000000 --test-output-size-failed 8000000 \
    -j "$test_jobs" "$@") || status=$?
  # A test that ran no test of its program (a filter that matches nothing)
  # fails, whatever its status.
  mapfile -t empty < <(ctest_ran_nothing "$log")
  if [ ${#empty[@]} -gt 0 ]; then echo "== Ran no test: ${empty[*]}"; fi
  if [ "$status" -eq 0 ]; then
    [ ${#empty[@]} -eq 0 ]
    return
  fi
  local failed=() again=() reported=() t
  mapfile -t failed < <(sed -n 's/^[0-9]*://p' "$folder/Testing/Temporary/LastTestsFailed.log")
  # The failed tests whose output in the log of the run holds a report.
  mapfile -t reported < <(awk -v pattern="$sanitizer_report" '
    /^[0-9]+\/[0-9]+ Testing: / { test = substr($0, index($0, " Testing: ") + 10); next }
    $0 ~ pattern && test != "" { print test; test = "" }' "$log" | sort -u)
  echo "== Failed tests run once more: ${failed[*]}"
  if ! (cd "$folder" && ctest --rerun-failed --output-on-failure --test-output-size-failed 8000000); then
    mapfile -t again < <(sed -n 's/^[0-9]*://p' "$folder/Testing/Temporary/LastTestsFailed.log")
  fi
  local lost=("${again[@]}" "${empty[@]}")
  for t in "${failed[@]}"; do
    if printf '%s\n' "${reported[@]}" | grep -qxF -- "$t"; then
      printf '%s\n' "${lost[@]}" | grep -qxF -- "$t" || lost+=("$t")
    elif ! printf '%s\n' "${again[@]}" | grep -qxF -- "$t"; then
      flaky+=("$t")
    fi
  done
  if [ ${#reported[@]} -gt 0 ]; then
    echo "== A sanitizer reported in (their first output, above; never flaky): ${reported[*]}"
  fi
  if [ ${#lost[@]} -gt 0 ]; then
    echo "== Failed: ${lost[*]}"
    return 1
  fi
}

# The ThreadSanitizer programs run side by side, as many at once as the
# suite's tests (test_jobs). Each runs all its tests in one process, but
# test_world, whose long tests each play the game for a minute or more:
# each of them is a process of its own, as in the suite, and its other
# tests one more. tsan_start starts one (a program, a filter and its known
# cost) through the stage logic of tools/testrun.sh (runs_start, runs_end),
# which collects each run's status by its own id and judges it: each run
# has the suite's time limit for its cost; a run that reaches it fails the
# stage, named with the test it was in (the programs print each test's
# start; the log leaves those lines out), and is not run again; so does a
# run whose output holds a sanitizer's report, and one that ran no test.
# Any other failure runs its whole filter once more, under the same limit,
# as the suite runs a failed program again: a test that fails only after
# another, or a crash at the program's exit, shows again.
tsan_count=0
tsan_start() {
  local program="build-tsan/test_$1" filter=${2:-*}
  tsan_count=$((tsan_count + 1))
  runs_start "test_$1 $filter (ThreadSanitizer)" "$(time_limit "${3:-0}")" "$program.$tsan_count.out" \
    "./$program" --gtest_filter="$filter"
}

# gcc's warnings, in the play command's configuration (optimised as a
# build by hand is; some warnings come only from gcc's optimisation
# passes). Every object is compiled, the benchmarks' and fuzz targets' too;
# nothing is linked but the font converter, which makes the window
# library's generated font: the suite runs in the sanitizer build.
stage "gcc warnings in every source"
rm -rf build-test
cmake -S . -B build-test -G Ninja "${launcher[@]}" >/dev/null
objects=$(ninja -C build-test -t targets all | sed -n 's/^\([^:]*\.o\): C\(XX\)\{0,1\}_COMPILER__.*/\1/p')
# shellcheck disable=SC2086
cmake --build build-test -j "$jobs" -- $objects 2>&1 | tee build-test/build.log
if grep -q 'warning:' build-test/build.log; then
  echo "== gcc warned (build-test/build.log):"
  grep 'warning:' build-test/build.log | sort -u
  exit 1
fi
# The software GL driver draws on the calling thread: with its worker
# threads, LeakSanitizer's scan at a GL test's exit crashed (in its own
# thread-stopping code) whenever the machine was busy with other tests.
export LP_NUM_THREADS=0

if [ "${TILLORY_SKIP_SANITIZERS:-0}" = 1 ]; then
  stage "The suite"
  cmake --build build-test -j "$jobs"
  ctest_run build-test
  exit 0
fi

# Every test that starts a thread in its own process: a gcc Debug build
# with line tables only, of only the test files that hold them
# (TILLORY_THREAD_TESTS in CMakeLists.txt lists them; an entry there that
# names no file fails the configuration, and in the suite's build a test
# that starts a thread and is not listed fails, tests/support/threadguard.cpp).
# Every test program the build makes is built and run whole.
stage "ThreadSanitizer: every test that starts a thread (threads, tasks, the log, settings, pack reads, the asset loader, the HTTP client and the score services, sound, the GL device and renderer used from the loader thread, display switches, nav-mesh builds, the engine's start-up and shutdown with its loader, sound, audio, HTTP and portal threads, the game window, the shell and the content, the window scripts' sound, the game program run in the test's process, played through and its screens)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
  -DTILLORY_SANITIZE=thread -DTILLORY_BENCH=OFF "${launcher[@]}" >/dev/null
tsan_programs=$(ninja -C build-tsan -t targets all | sed -n 's/^test_\([a-z]*\): CXX_EXECUTABLE_LINKER.*/\1/p')
# shellcheck disable=SC2046,SC2086
cmake --build build-tsan -j "$jobs" --target $(printf 'test_%s ' $tsan_programs)
stage "ThreadSanitizer: the programs run"
# The GL driver takes blocks of 64 KB from the heap for each frame's bins
# and gives them back when the frame is drawn. ThreadSanitizer clears the
# shadow of a block that large, at each allocation and free, by mapping it
# anew (clear_shadow_mmap_threshold, 64 KB by default), and the frame's
# first accesses then fault every page of it back in: half the game tests'
# time went to page faults. Clearing the shadow of blocks up to 256 KB in
# place halves their time. The shadow may also take the system's huge
# pages (no_huge_pages_for_shadow=0; where the system gives them on
# request), so a game's images and frames fault their shadow in by 2 MB
# rather than by 4 KB: about a tenth off a play-through, for half as much
# memory again (1.2 GB a game test, against 0.8; the machines have 24).
# Both change how the shadow is kept, not what is checked.
export TSAN_OPTIONS="halt_on_error=1:suppressions=$PWD/tools/tsan.supp:clear_shadow_mmap_threshold=262144:no_huge_pages_for_shadow=0"
# The runs start longest first, by the costs the suite knows
# (tests/longtests.cmake: a program run whole by its name, a test of
# test_world by its own), the rest after them in the build's order, so that
# no long run starts last and leaves the others' cores idle at the end. As
# in the suite, the tests of test_world that file names run one by one and
# the rest of test_world as one run, at the cost it gives test_world.
# (A parameterised test's name there ends in a comment giving its
# parameter, which the listing's name leaves out.)
tsan_costs=$(sed -n 's/^ *\[=\[\([^]# ]*\)\( *#[^]]*\)\{0,1\}\]=\] \([0-9]*\)$/\1 \3/p' tests/longtests.cmake)
# The listing of test_world's tests must end well and list some: a listing
# that failed would leave its tests out unseen.
if grep -qx world <<<"$tsan_programs"; then
  if ! timeout --kill-after="$run_grace" "$(time_limit 0)" ./build-tsan/test_world --gtest_list_tests \
    >build-tsan/test_world.list || ! grep -q '^  ' build-tsan/test_world.list; then
    echo "== test_world could not list its tests:"
    cat build-tsan/test_world.list
    exit 1
  fi
fi
tsan_runs=$(
  for folder in $tsan_programs; do
    if [ "$folder" = world ]; then
      awk '/^[^ ]/ { suite = $1 } /^  / { print "world", suite $1 }' build-tsan/test_world.list
    else
      echo "$folder *"
    fi
  done | awk 'NR == FNR { cost[$1] = $2; next }
              $1 == "world" && !(("test_world." $2) in cost) { rest = rest (rest == "" ? "" : ":") $2; next }
              { name = $1 == "world" ? "test_world." $2 : "test_" $1; print (name in cost ? cost[name] : 0), $1, $2 }
              END { if (rest != "") print ("test_world" in cost ? cost["test_world"] : 0), "world", rest }' \
    <(echo "$tsan_costs") - | sort -s -k1,1nr
)
run_slots=$test_jobs
while read -r cost folder filter; do
  tsan_start "$folder" "$filter" "$cost"
done <<<"$tsan_runs"
while runs_running; do runs_end; done
if [ ${#stage_failed[@]} -gt 0 ]; then
  echo "== ThreadSanitizer: failed: ${stage_failed[*]}"
  exit 1
fi
unset TSAN_OPTIONS

# The clang build whole: the fuzz targets, every test program and the game
# they start (configured above, before the checks).
stage "AddressSanitizer and UBSan build"
cmake --build build-asan -j "$jobs"

# Each fuzz target runs its seeds and a fixed number of mutations from a
# fixed seed, to keep them building and catch a regression early. A count,
# not a time: every machine runs exactly the same inputs, so a failure here
# comes from a change, never from a faster machine reaching further. Long
# runs with fresh seeds are tools/fuzz.sh's job (inputs they find that
# failed go into fuzz/corpus/ and are replayed here).
stage "Fuzz targets, 500 runs each (AddressSanitizer, UBSan)"
# (A target that fails runs its inputs once more, see tools/fuzz.sh.)
TILLORY_JOBS="$jobs" TILLORY_FUZZ_SEED=1 TILLORY_FUZZ_RUNS=500 bash tools/fuzz.sh
for marker in build-asan/fuzz-*.flaky; do
  if [ -e "$marker" ]; then flaky+=("$(basename "$marker" .flaky | sed 's/^fuzz-//') (500 runs)"); fi
done

# The whole suite last, so that its summary closes the run.
stage "The suite (AddressSanitizer, LeakSanitizer, UBSan)"
# LeakSanitizer takes no roots from the dynamic TLS blocks of loaded
# libraries: its record of them (kept by intercepting __tls_get_addr) can
# hold a bogus range under glibc 2.36, and its exit scan then crashed in a
# GL test depending only on the process's memory layout (the environment's
# size), the same on every run. Pointers kept in such blocks alone would be
# reported as leaks, never hidden.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Keeps the GL driver loaded to each process's end (tests/support/keepgl.c),
# so that its allocations are not taken for leaks of an unloaded module.
export LD_PRELOAD="$PWD/build-asan/keepgl.so"
ctest_run build-asan
