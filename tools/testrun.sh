#!/usr/bin/env bash
# Sourced by tools/test.sh and tools/fuzz.sh: how their stages run programs
# side by side, each under a time limit, collect every run's status however
# it ended, read what it printed and run a failure once more. `bash
# tools/testrun.sh` runs the stage logic itself on stand-in programs (a few
# seconds); the test command runs that first, beside the source checks.

# A sanitizer's report in a run's output: such a failure is a fault the
# sanitizer found, never a flaky test, whatever a second run does. Every
# sanitizer's ERROR counts (ThreadSanitizer's SEGV and deadly-signal reports
# too), ThreadSanitizer's WARNING (its races) and UBSan's runtime error.
sanitizer_report='WARNING: ThreadSanitizer|ERROR: [A-Za-z]*Sanitizer|runtime error:'

# A run's time limit from its known cost in seconds (tests/longtests.cmake;
# 0 for a run not listed there): ten times the cost, five minutes at least,
# as CTest's limits in the suite (CMakeLists.txt). It catches a hang, never
# a slow machine.
time_limit() {
  local limit=$(($1 * 10))
  [ "$limit" -lt 300 ] && limit=300
  echo "$limit"
}

# The grace after a limit: the program is sent SIGTERM at its limit and
# SIGKILL this many seconds later.
run_grace=${TILLORY_RUN_GRACE:-20}

# gtest_clear_environment: unsets every GTEST_* variable, so that nothing
# left in the caller's environment (a GTEST_FILTER that selects no test, a
# GTEST_REPEAT) changes what the stages run; the command sets its own after.
gtest_clear_environment() {
  local name
  for name in $(compgen -e); do
    case $name in GTEST_*) unset "$name" ;; esac
  done
}

# limited_start <limit> <output file> <program> <arguments...>: starts the
# program under its limit, its output (both streams) into the file, in a
# process group of its own whose id is the run's ($!). The run's status
# (the program's, 124 or 137 once it reached its limit, 128 + the signal
# that ended it) is collected by that id alone (limited_wait,
# limited_wait_any): each run writes its id and status, as it ends, to a
# pipe the shell reads, so a run that ends while the shell waits for another
# is never lost (bash's `wait -n` could drop a job that died of a signal).
# At the limit `timeout` sends the program SIGTERM and SIGKILL after the
# grace, then the run sends SIGTERM to what the program left in its group;
# limited_stop, which the command runs as it exits however it ends, ends
# every run's group whole: no run outlives the command.
declare -A limited_jobs=() limited_done=()
limited_fd=
limited_start() {
  local limit=$1 out=$2
  shift 2
  if [ -z "$limited_fd" ]; then
    local pipe
    pipe=$(mktemp -u "${TMPDIR:-/tmp}/testrun.XXXXXX")
    mkfifo "$pipe"
    exec {limited_fd}<>"$pipe"
    rm -f "$pipe"
  fi
  set -m
  (
    status=0
    timeout --foreground --kill-after="$run_grace" "$limit" "$@" >"$out" 2>&1 </dev/null || status=$?
    echo "$BASHPID $status" >&"$limited_fd"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      trap '' TERM
      kill -TERM -- "-$BASHPID" 2>/dev/null || true
    fi
  ) 2>/dev/null &
  set +m
  limited_jobs[$!]=1
}
# Reads the status of the next run to end.
limited_collect() {
  local pid status
  read -r pid status <&"$limited_fd"
  wait "$pid" 2>/dev/null || true
  limited_done[$pid]=$status
}
# limited_wait <id>: waits for that run; answers its status.
limited_wait() {
  while [ -z "${limited_done[$1]+set}" ]; do limited_collect; done
  local status=${limited_done[$1]}
  unset "limited_done[$1]" "limited_jobs[$1]"
  return "$status"
}
# limited_wait_any: waits for any run to end: its id in limited_ended, its
# status in limited_status.
limited_wait_any() {
  [ ${#limited_done[@]} -gt 0 ] || limited_collect
  local pid
  for pid in "${!limited_done[@]}"; do break; done
  limited_ended=$pid
  limited_status=${limited_done[$pid]}
  unset "limited_done[$pid]" "limited_jobs[$pid]"
}
limited_stop() {
  local pid
  [ ${#limited_jobs[@]} -gt 0 ] || return 0
  for pid in "${!limited_jobs[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${!limited_jobs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
}

# run_limited <limit> <output file> <program> <arguments...>: runs the
# program under its limit and waits for it (other runs go on meanwhile).
# Answers the program's status, as limited_start says.
run_limited() {
  limited_start "$@"
  local pid=$! status=0
  limited_wait "$pid" || status=$?
  return "$status"
}

# reached_limit <status> <seconds it ran> <limit>: whether a run ended by
# its limit (SIGTERM's 124 from timeout, or SIGKILL's 137 after the grace,
# at or past the limit; a 137 before it is another kill).
reached_limit() {
  { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; } && [ "$2" -ge "$3" ]
}

# ran_no_test <output file>: whether a GoogleTest program's summary says it
# ran no test (a filter that matches nothing passes in GoogleTest).
ran_no_test() {
  grep -q '^\[==========\] 0 tests from .* ran\.' "$1"
}

# ctest_ran_nothing <CTest's LastTest.log>: the tests whose output says
# they ran no test.
ctest_ran_nothing() {
  awk '/^[0-9]+\/[0-9]+ Testing: / { test = substr($0, index($0, " Testing: ") + 10); next }
       /^\[==========\] 0 tests from .* ran\./ && test != "" { print test; test = "" }' "$1" | sort -u
}

# gtest_log <output file>: what a test program printed, without the lines
# GoogleTest prints for every test that starts or passes (the programs run
# with the full printer so that the test a run was in when it stopped is
# known; the log shows what the brief printer would: the suites' lines and
# the empty line after each go too).
gtest_log() {
  awk '/^\[ RUN      \] |^\[       OK \] / { next }
       /^\[----------\] / { blank = 1; next }
       blank && /^$/ { blank = 0; next }
       { blank = 0; print }' "$1"
}

# running_test <output file>: the test a program was in when it stopped:
# the last one it started and did not end.
running_test() {
  awk '/^\[ RUN      \] / { t = substr($0, 14); next }
       /^\[       OK \] |^\[  FAILED  \] |^\[  SKIPPED \] / { if (t != "" && substr($0, 14, length(t)) == t) t = "" }
       END { print t }' "$1"
}

# A stage's runs. runs_start <label> <limit> <output file> <program>
# <arguments...> starts one (when run_slots are running, it first waits for
# one of them to end, runs_end); runs_end waits for any run to end and
# judges it; `while runs_running; do runs_end; done` ends the stage. A run
# fails the stage, named in stage_failed with why, when it reached its limit
# (with the test it was in, for a test program), when its output holds a
# sanitizer's report, or when it ran no test; any other failure runs the
# same command once more, under the same limit (the whole filter, as the
# suite runs a failed test again: a test that fails only after another, or
# a crash at the program's exit, shows again), unless runs_again is 0: a
# failure then is named, and so is a second failure; a run that passes the
# second time is named in flaky. run_show names the function that prints a
# run's output into the log (gtest_log for test programs; it is given the
# output file and the status), run_before one that readies each run, the
# second too (given the label).
declare -A run_labels=() run_outs=() run_limits=() run_starts=() run_commands=()
run_slots=1
runs_again=1
run_show=gtest_log
run_before=true
stage_failed=()
flaky=()
runs_start() {
  local label=$1 limit=$2 out=$3
  shift 3
  while [ ${#run_labels[@]} -ge "$run_slots" ]; do runs_end; done
  "$run_before" "$label"
  limited_start "$limit" "$out" "$@"
  run_labels[$!]=$label
  run_outs[$!]=$out
  run_limits[$!]=$limit
  run_starts[$!]=$SECONDS
  run_commands[$!]=$(printf '%q ' "$@")
}
runs_running() {
  [ ${#run_labels[@]} -gt 0 ]
}
# run_judge <label> <output> <status> <seconds> <limit>: prints the run's
# output and, for a failure, why; answers 0 when it passed. run_verdict
# says how it ended: passed, limit, report, empty or failed.
run_judge() {
  local label=$1 out=$2 status=$3 took=$4 limit=$5
  echo "== $label"
  "$run_show" "$out" "$status"
  if reached_limit "$status" "$took" "$limit"; then
    run_verdict=limit
    local test
    test=$(running_test "$out")
    echo "== $label reached its time limit of $limit s ${test:+in test: $test}${test:-outside any test (at its start or its exit)}"
    stage_failed+=("$label (time limit of $limit s reached ${test:+in $test}${test:-outside any test})")
  elif grep -qE "$sanitizer_report" "$out"; then
    run_verdict=report
    echo "== $label: a sanitizer reported (above)"
    stage_failed+=("$label (a sanitizer's report)")
  elif [ "$status" -ne 0 ]; then
    run_verdict=failed
    if [ "$status" -gt 128 ]; then
      echo "== $label ended by signal $(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
    else
      echo "== $label failed (status $status)"
    fi
    return 1
  elif ran_no_test "$out"; then
    run_verdict=empty
    echo "== $label ran no test"
    stage_failed+=("$label (ran no test)")
  else
    run_verdict=passed
    return 0
  fi
  return 1
}
runs_end() {
  limited_wait_any
  local pid=$limited_ended status=$limited_status
  local label=${run_labels[$pid]} out=${run_outs[$pid]} limit=${run_limits[$pid]} command=${run_commands[$pid]}
  local took=$((SECONDS - run_starts[$pid]))
  unset "run_labels[$pid]" "run_outs[$pid]" "run_limits[$pid]" "run_starts[$pid]" "run_commands[$pid]"
  run_judge "$label" "$out" "$status" "$took" "$limit" && return 0
  [ "$run_verdict" = failed ] || return 0
  if [ "$runs_again" != 1 ]; then
    stage_failed+=("$label")
    return 0
  fi
  echo "== $label failed; run once more"
  local start=$SECONDS
  status=0
  "$run_before" "$label"
  eval "run_limited \"\$limit\" \"\$out.again\" $command" || status=$?
  if run_judge "$label (second run)" "$out.again" "$status" $((SECONDS - start)) "$limit"; then
    flaky+=("$label")
  elif [ "$run_verdict" = failed ]; then
    stage_failed+=("$label (failed again)")
  fi
}

# The stage logic on stand-in programs (GoogleTest's output, printed by
# shell scripts), in a folder of its own. None waits on time: a run waits on
# a pipe another run opens, and the limits are a second.
testrun_self_test() {
  local folder status start
  folder=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$folder'" RETURN
  fail() { echo "testrun: $*"; return 1; }

  # A program that hangs in a test; one that prints its failures every way
  # GoogleTest prints them, and a report.
  cat >"$folder/hangs" <<'PROGRAM'
#!/usr/bin/env bash
echo '[ RUN      ] Quick.Passes'
echo '[       OK ] Quick.Passes (0 ms)'
echo '[ RUN      ] Waits.ForEver'
trap '' TERM
exec sleep 1000
PROGRAM
  cat >"$folder/fails" <<'PROGRAM'
#!/usr/bin/env bash
printf '%s\n' '[ RUN      ] A.One' 'a.cpp:3: Failure' '[  FAILED  ] A.One (1 ms)' \
  '[ RUN      ] P/B.Two/1' '[  FAILED  ] P/B.Two/1, where GetParam() = 2 (0 ms)' \
  '[  FAILED  ] C: SetUpTestSuite or TearDownTestSuite' '[==========] 3 tests from 3 test suites ran.' \
  'x.cpp:1:2: runtime error: signed integer overflow'
exit 1
PROGRAM
  # A test program of two tests: Once.Fails fails on its first run only;
  # Leaves.State, when it ran, makes the program crash at its exit (in a
  # global destructor, with no sanitizer's report).
  cat >"$folder/crashes_at_exit" <<'PROGRAM'
#!/usr/bin/env bash
folder=$(dirname "$0")
filter=${1#--gtest_filter=}
echo '[ RUN      ] Once.Fails'
if [ -e "$folder/once" ]; then echo '[       OK ] Once.Fails (0 ms)'; else
  touch "$folder/once"; echo '[  FAILED  ] Once.Fails (0 ms)'; failed=1; fi
ran=1
if [ "$filter" = '*' ]; then echo '[ RUN      ] Leaves.State'; echo '[       OK ] Leaves.State (0 ms)'; ran=2; fi
echo "[==========] $ran tests from $ran test suites ran. (1 ms total)"
[ -z "${failed:-}" ] || echo '[  FAILED  ] Once.Fails'
[ "$ran" -eq 1 ] || kill -SEGV $$
exit "${failed:-0}"
PROGRAM
  # Fails its first run; its second run opens each pipe of the programs
  # that wait for it (open blocks until they read), then passes.
  cat >"$folder/reruns" <<'PROGRAM'
#!/usr/bin/env bash
folder=$(dirname "$0")
echo '[ RUN      ] Rerun.Me'
if [ ! -e "$folder/rerun" ]; then touch "$folder/rerun"; echo '[  FAILED  ] Rerun.Me (0 ms)'; exit 1; fi
for signal in ABRT KILL SEGV; do echo go >"$folder/go.$signal"; done
echo '[       OK ] Rerun.Me (0 ms)'
echo '[==========] 1 test from 1 test suite ran. (0 ms total)'
PROGRAM
  # Waits on its pipe (its first run) and dies of the signal it is given.
  cat >"$folder/dies" <<'PROGRAM'
#!/usr/bin/env bash
folder=$(dirname "$0")
echo '[ RUN      ] Dies.OfASignal'
if [ ! -e "$folder/died.$1" ]; then touch "$folder/died.$1"; read -r _ <"$folder/go.$1"; fi
kill "-$1" $$
PROGRAM
  # Runs no test; a fuzz target that ends its inputs, then hangs in exit.
  printf '%s\n' '#!/usr/bin/env bash' "echo '[==========] 0 tests from 0 test suites ran. (0 ms total)'" \
    "echo '[  PASSED  ] 0 tests.'" >"$folder/runs_nothing"
  printf '%s\n' '#!/usr/bin/env bash' "echo 'Done 500 runs in 1 second(s)'" "trap '' TERM" 'exec sleep 1000' \
    >"$folder/fuzz_hangs_at_exit"
  chmod +x "$folder"/*
  mkfifo "$folder/go.ABRT" "$folder/go.KILL" "$folder/go.SEGV"

  # The readers of a run's output.
  start=$SECONDS
  status=0
  run_grace=1 run_limited 1 "$folder/hangs.out" "$folder/hangs" || status=$?
  reached_limit "$status" $((SECONDS - start)) 1 || fail "a hang was not ended at its limit (status $status)" || return 1
  [ "$(running_test "$folder/hangs.out")" = Waits.ForEver ] || fail "the hanging test was not named" || return 1
  status=0
  run_limited 60 "$folder/fails.out" "$folder/fails" || status=$?
  if [ "$status" -ne 1 ] || reached_limit "$status" 0 60; then fail "a failure was taken for a hang"; return 1; fi
  grep -qE "$sanitizer_report" "$folder/fails.out" || fail "a sanitizer report was not seen" || return 1
  local report
  for report in 'ERROR: ThreadSanitizer: SEGV on unknown address' 'ERROR: AddressSanitizer: heap-use-after-free' \
    'ERROR: LeakSanitizer: detected memory leaks' 'ERROR: UndefinedBehaviorSanitizer: SEGV' \
    'WARNING: ThreadSanitizer: data race'; do
    grep -qE "$sanitizer_report" <<<"$report" || fail "not taken for a report: $report" || return 1
  done
  [ -z "$(running_test "$folder/fails.out")" ] || fail "an ended test was taken as running" || return 1
  if [ "$(gtest_log "$folder/hangs.out")" != "" ] || [ "$(gtest_log "$folder/fails.out" | wc -l)" != 6 ]; then
    fail "the log keeps what it should leave out, or leaves out what it should keep"; return 1
  fi
  if [ "$(time_limit 0)" != 300 ] || [ "$(time_limit 43)" != 430 ]; then fail "wrong time limits"; return 1; fi
  printf '%s\n' '1/2 Testing: test_base' '[==========] 12 tests from 3 test suites ran. (5 ms total)' \
    '2/2 Testing: test_world.Gone.Test' '[==========] 0 tests from 0 test suites ran. (0 ms total)' \
    >"$folder/LastTest.log"
  [ "$(ctest_ran_nothing "$folder/LastTest.log")" = test_world.Gone.Test ] ||
    fail "CTest's runs of no test: '$(ctest_ran_nothing "$folder/LastTest.log")'" || return 1
  GTEST_FILTER=None.Such GTEST_ALSO_RUN_DISABLED_TESTS=1 gtest_clear_environment_checked ||
    fail "a GTEST_ variable was left in the environment" || return 1

  # The stage: a crash at exit beside a test that fails once; runs killed
  # by SIGABRT, SIGKILL and SIGSEGV while another runs once more; a run of
  # no test. Each is named and fails the stage; nothing is flaky.
  if ! bash "$testrun_file" testrun_stage_of_stand_ins "$folder" >"$folder/stage.log" 2>&1; then
    cat "$folder/stage.log"
    fail "the stage's runs broke off"
    return 1
  fi
  local expected
  expected=$(printf '%s\n' 'abort (failed again)' 'crashes_at_exit (failed again)' 'kill (failed again)' \
    'nothing (ran no test)' 'segv (failed again)')
  if [ "$(cat "$folder/failed.list")" != "$expected" ] || [ "$(cat "$folder/flaky.list")" != reruns ]; then
    cat "$folder/stage.log"
    fail "the stage named as failed: $(paste -sd, "$folder/failed.list"); as flaky: $(paste -sd, "$folder/flaky.list")"
    return 1
  fi

  # The fuzz stage's rule: no second run; a target that ends its inputs and
  # hangs in its exit is ended at its limit and named.
  if ! bash "$testrun_file" testrun_fuzz_stand_in "$folder" >"$folder/fuzz.log" 2>&1; then
    cat "$folder/fuzz.log"
    fail "a fuzz target hanging at its exit was not ended at its limit and named"
    return 1
  fi
}
# The two stages of the self-test, each run in a process of its own (`bash
# tools/testrun.sh <function> <folder>`, so that its variables stay there),
# in the folder of the stand-ins.
testrun_stage_of_stand_ins() {
  local folder=$1
  run_slots=5
  run_show=true
  stage_failed=() flaky=()
  cd "$folder" || exit 1
  runs_start crashes_at_exit 60 crashes.out ./crashes_at_exit --gtest_filter='*'
  runs_start reruns 60 reruns.out ./reruns --gtest_filter='*'
  runs_start abort 60 abort.out ./dies ABRT
  runs_start kill 60 kill.out ./dies KILL
  runs_start segv 60 segv.out ./dies SEGV
  runs_start nothing 60 nothing.out ./runs_nothing --gtest_filter=None.Such
  while runs_running; do runs_end; done
  printf '%s\n' "${stage_failed[@]}" | sort >failed.list
  printf '%s\n' "${flaky[@]}" >flaky.list
}
testrun_fuzz_stand_in() {
  local folder=$1 start
  run_slots=2 runs_again=0 run_show=true run_grace=1
  stage_failed=() flaky=()
  start=$SECONDS
  runs_start fuzz_hangs_at_exit 1 "$folder/fuzz.out" "$folder/fuzz_hangs_at_exit"
  while runs_running; do runs_end; done
  [ $((SECONDS - start)) -le 10 ] || exit 1
  [ "${stage_failed[*]}" = "fuzz_hangs_at_exit (time limit of 1 s reached outside any test)" ] || exit 1
}
# (With the variables given, checks that none is left.)
gtest_clear_environment_checked() {
  export GTEST_FILTER GTEST_ALSO_RUN_DISABLED_TESTS
  gtest_clear_environment
  ! compgen -e | grep -q '^GTEST_'
}

testrun_file=${BASH_SOURCE[0]}
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-} in
    testrun_stage_of_stand_ins | testrun_fuzz_stand_in) "$@" ;;
    *) if testrun_self_test; then echo "tools/testrun.sh: self-test passed"; else exit 1; fi ;;
  esac
fi
