#!/usr/bin/env bash
# Sourced by tools/test.sh: how its test stages run a test program under a
# time limit and read what the run printed. `bash tools/testrun.sh` tests
# these functions on stand-in programs (a few seconds); the command runs
# that first.

# A sanitizer's report in a test's output: such a failure is a fault the
# sanitizer found, never a flaky test, whatever a second run does.
sanitizer_report='WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer'

# A run's time limit from its known cost in seconds (tests/longtests.cmake;
# 0 for a run not listed there): ten times the cost, five minutes at least,
# as CTest's limits in the suite (CMakeLists.txt). It catches a hang, never
# a slow machine.
time_limit() {
  local limit=$(($1 * 10))
  [ "$limit" -lt 300 ] && limit=300
  echo "$limit"
}

# The grace after a limit: the program (and the programs it started, in its
# process group) is sent SIGTERM at its limit and SIGKILL this many seconds
# later.
run_grace=${TILLORY_RUN_GRACE:-20}

# limited_start <limit> <output file> <program> <arguments...>: starts the
# program under its limit, as a job of the shell ($! is its id), its output
# (both streams) into the file. `timeout` makes the job a process group of
# its own, which the limit ends whole (the programs a test started too), and
# so does limited_stop (SIGTERM, SIGKILL a second later), which the command
# runs as it exits, however it ends: no run outlives it. A job that ended is given to limited_reaped.
declare -A limited_jobs=()
limited_start() {
  local limit=$1 out=$2
  shift 2
  timeout --kill-after="$run_grace" "$limit" "$@" >"$out" 2>&1 &
  limited_jobs[$!]=1
}
limited_reaped() {
  unset "limited_jobs[$1]"
}
limited_stop() {
  local pid
  [ ${#limited_jobs[@]} -gt 0 ] || return 0
  for pid in "${!limited_jobs[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  sleep 1
  for pid in "${!limited_jobs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
}

# run_limited <limit> <output file> <program> <arguments...>: runs the
# program under its limit and waits for it. Answers the program's status;
# 124 or 137 once it reached the limit. (wait's own messages, such as
# bash's "Killed", stay out of the log.)
run_limited() {
  limited_start "$@"
  local pid=$! status=0
  wait "$pid" 2>/dev/null || status=$?
  limited_reaped "$pid"
  return "$status"
}

# reached_limit <status> <seconds it ran> <limit>: whether a run ended by
# its limit (SIGTERM's 124 from timeout, or SIGKILL's 137 after the grace,
# at or past the limit; a 137 before it is another kill).
reached_limit() {
  { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; } && [ "$2" -ge "$3" ]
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

# failed_tests <output file>: a GoogleTest filter of what the run named as
# failed (a suite whose set-up or tear-down failed, whole); empty when it
# named nothing or did not reach its summary (it stopped early): the caller
# then runs its whole filter again.
failed_tests() {
  grep -q '^\[==========\] .* ran\.' "$1" || return 0
  sed -n -e 's/^\[  FAILED  \] \([^ ,:]*\): SetUpTestSuite or TearDownTestSuite$/\1.*/p' \
    -e 's/^\[  FAILED  \] \([^ ,:]*\.[^ ,:]*\).*/\1/p' "$1" | sort -u | paste -sd: -
}

# The functions above on stand-in programs: a run that hangs in a test is
# ended at its limit and the test named; a failure is named whichever way
# it was printed; a sanitizer's report is seen.
testrun_self_test() {
  local folder status start
  folder=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$folder'" RETURN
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
  chmod +x "$folder/hangs" "$folder/fails"
  start=$SECONDS
  status=0
  run_grace=1 run_limited 1 "$folder/hangs.out" "$folder/hangs" || status=$?
  reached_limit "$status" $((SECONDS - start)) 1 || { echo "testrun: a hang was not ended at its limit (status $status)"; return 1; }
  [ "$(running_test "$folder/hangs.out")" = Waits.ForEver ] || { echo "testrun: the hanging test was not named"; return 1; }
  status=0
  run_limited 60 "$folder/fails.out" "$folder/fails" || status=$?
  if [ "$status" -ne 1 ] || reached_limit "$status" 0 60; then echo "testrun: a failure was taken for a hang"; return 1; fi
  [ "$(failed_tests "$folder/fails.out")" = "A.One:C.*:P/B.Two/1" ] ||
    { echo "testrun: the failures named: '$(failed_tests "$folder/fails.out")'"; return 1; }
  grep -qE "$sanitizer_report" "$folder/fails.out" || { echo "testrun: a sanitizer report was not seen"; return 1; }
  [ -z "$(running_test "$folder/fails.out")" ] || { echo "testrun: an ended test was taken as running"; return 1; }
  if [ "$(gtest_log "$folder/hangs.out")" != "" ] || [ "$(gtest_log "$folder/fails.out" | wc -l)" != 6 ]; then
    echo "testrun: the log keeps what it should leave out, or leaves out what it should keep"; return 1
  fi
  if [ "$(time_limit 0)" != 300 ] || [ "$(time_limit 43)" != 430 ]; then echo "testrun: wrong time limits"; return 1; fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if testrun_self_test; then echo "tools/testrun.sh: self-test passed"; else exit 1; fi
fi
