# Sourced by ./dev: fuzzing the settings reader with the native build's
# libFuzzer target, and the figures of the run.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# Fuzzes for SECONDS (default 300) with the target ./dev built natively.
run_fuzz() {
  local seconds=${1:-300}
  local corpus=build/native/fuzz/corpus/settings
  mkdir -p "$corpus"
  say "fuzzing the settings reader for ${seconds}s (new inputs in $corpus)"
  # The committed seeds and hostile files are only read; progress lines and
  # any sanitizer report are shown, the whole output is kept for the figures.
  local log=build/native/fuzz/last_run.log status
  { build/native/fuzz/settings_fuzz -max_total_time="$seconds" -max_len=8192 -timeout=10 \
      -print_final_stats=1 -artifact_prefix=build/native/fuzz/ "$corpus" fuzz/corpus/settings \
      fuzz/corpus/hostile
    echo $? >"$log.status"; } 2>&1 | tee "$log" |
    grep --line-buffered -E '^#[0-9]+[[:space:]]+(INITED|pulse|DONE)|ERROR|SUMMARY|^Done ' || true
  status=$(cat "$log.status")
  local runs per_second added
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  if [ "$status" -eq 0 ]; then
    say "fuzz: ${runs:-?} executions in ${seconds} s (${per_second:-?}/s), ${added:-?} new inputs, no failure"
  else
    say "fuzz: FAILED (exit $status); the input is in build/native/fuzz/, the output in $log"
  fi
  return "$status"
}
