# Sourced by ./dev: the Windows tests under CTest, with a visible second run
# for the tests that fail their first.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# Rarely (about once in a dozen full runs here) a Wine process crashes on its
# way out after its test has passed, so a Windows test that fails is run once
# more, and only a test that fails both times fails the run. A plug-in that
# now and then crashes the game at exit would look just the same, so every
# test that needed its second run is listed at the end with the end of what
# its first run printed: a name that comes back run after run is a fault.
first_run_log=build/mingw/Testing/FirstRun.log
first_run_failed=build/mingw/Testing/FirstRunFailed.log
retry_tail_lines=25

run_windows_tests() {
  local temp=build/mingw/Testing/Temporary
  # CTest leaves the last failures' list in place when no test fails.
  rm -f "$temp/LastTestsFailed.log" "$first_run_log" "$first_run_failed"
  local first=0
  ctest --preset mingw -j "$jobs" || first=$?
  if [ "$first" -eq 0 ]; then
    say "Windows tests: every test passed on its first run, none was run again"
    return 0
  fi
  if [ ! -s "$temp/LastTestsFailed.log" ]; then
    say "Windows tests: ctest failed (exit $first) without naming a failed test"
    return 1
  fi
  cp "$temp/LastTest.log" "$first_run_log"
  cp "$temp/LastTestsFailed.log" "$first_run_failed"
  say "Windows tests: $(wc -l <"$first_run_failed") failed their first run; running them once more"
  local second=0 failed_twice
  failed_twice=$(mktemp)
  ctest --preset mingw -j "$jobs" --rerun-failed || second=$?
  # LastTestsFailed.log is rewritten only when a test fails.
  [ "$second" -eq 0 ] || cp "$temp/LastTestsFailed.log" "$failed_twice"
  report_retries "$failed_twice"
  rm -f "$failed_twice"
  [ "$second" -eq 0 ]
}

# What test NUMBER NAME printed in its first run, from CTest's log of that run
# (which holds every test's whole output, however long).
first_run_output() {
  NUMBER=$1 NAME=$2 awk '
    state == 0 && index($0, ENVIRON["NUMBER"] "/") == 1 && (at = index($0, " Testing: ")) > 0 &&
      substr($0, at + 10) == ENVIRON["NAME"] { state = 1; next }
    state == 1 && $0 == "Output:" { state = 2; getline; next }
    state == 2 && $0 == "<end of output>" { exit }
    state == 2 { print }
  ' "$first_run_log" | tr -d '\r'
}

# Lists the tests of the first run's failures that passed their second run,
# each with the tail of its first run's output, then those that failed both.
report_retries() {
  local failed_twice_file=$1 retried count=0 total line output
  retried=$(grep -vxF -f "$failed_twice_file" "$first_run_failed" || true)
  if [ -n "$retried" ]; then
    total=$(wc -l <<<"$retried")
    say "Windows tests that failed their first run and passed their second: $total"
    printf '    Wine now and then crashes a process on its way out, but so would a plug-in\n'
    printf '    that now and then crashes at exit: a name that comes back run after run is\n'
    printf '    a fault. Whole first run: %s\n' "$first_run_log"
    while IFS= read -r line; do
      count=$((count + 1))
      printf -- '--- %d/%d  %s  (test %s), the last %d lines of its first run:\n' \
        "$count" "$total" "${line#*:}" "${line%%:*}" "$retry_tail_lines"
      output=$(first_run_output "${line%%:*}" "${line#*:}" | tail -n "$retry_tail_lines")
      if [ -n "$output" ]; then
        printf '%s\n' "$output" | sed 's/^/    | /'
      else
        printf '    (no output recorded)\n'
      fi
    done <<<"$retried"
  else
    say "Windows tests: none passed only on its second run"
  fi
  if [ -s "$failed_twice_file" ]; then
    say "Windows tests that failed both runs: $(sed 's/^[0-9]*://' "$failed_twice_file" | paste -sd ' ')"
  fi
}
