# Sourced by ./dev: fuzzing the readers of what players and modders write
# (the aim settings file; the development loader's DLL headers, settings
# file and key chords) with the native build's libFuzzer targets, and the
# figures of each run.
# shellcheck shell=bash disable=SC2154  # root and jobs come from common.sh

# Fuzzes one target for SECONDS: its name, what it reads, the longest input,
# and the folders of seeds it only reads.
fuzz_target() {
  local seconds=$1 target=$2 what=$3 max_len=$4
  shift 4
  local corpus=build/native/fuzz/corpus/${target%_fuzz}
  mkdir -p "$corpus"
  say "fuzzing $what for ${seconds}s (new inputs in $corpus)"
  # The committed seeds and hostile files are only read; progress lines and
  # any sanitizer report are shown, the whole output is kept for the figures.
  local log=build/native/fuzz/last_$target.log status
  { "build/native/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="build/native/fuzz/$target-" "$corpus" "$@"
    echo $? >"$log.status"; } 2>&1 | tee "$log" |
    grep --line-buffered -E '^#[0-9]+[[:space:]]+(INITED|pulse|DONE)|ERROR|SUMMARY|^Done ' || true
  status=$(cat "$log.status")
  local runs per_second added
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  if [ "$status" -eq 0 ]; then
    say "fuzz: $what: ${runs:-?} executions in ${seconds} s (${per_second:-?}/s), ${added:-?} new inputs, no failure"
  else
    say "fuzz: $what: FAILED (exit $status); the input is in build/native/fuzz/, the output in $log"
  fi
  return "$status"
}

# Fuzzes each target for SECONDS (default 300).
run_fuzz() {
  local seconds=${1:-300} status=0
  fuzz_target "$seconds" settings_fuzz "the settings reader" 8192 \
    fuzz/corpus/settings fuzz/corpus/hostile || status=1
  fuzz_target "$seconds" reloader_fuzz "the development loader's readers" 12000 \
    fuzz/corpus/reloader || status=1
  return "$status"
}

cmd_fuzz() {
  ensure_tools
  build_native >/dev/null
  run_fuzz "$@"
}
