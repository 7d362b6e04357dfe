#!/usr/bin/env bash
# Runs every libFuzzer target built in a fuzz build for a bounded time, starting from the
# kept corpus (seeds and regression inputs) in tests/fuzz/corpus/NAME/. New inputs go
# to BUILD/fuzz-work/NAME/, crashes to BUILD/fuzz-artifacts/. Fails when any
# target crashed. Usage: tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:?usage: tests/fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-12}
status=0
for exe in "$build"/tests/fuzz/fuzz_*; do
  name=${exe##*/fuzz_}
  corpus=tests/fuzz/corpus/$name
  [ -d "$corpus" ] || { echo "fuzz_$name has no corpus folder $corpus" >&2; exit 1; }
  work="$build/fuzz-work/$name"
  mkdir -p "$work" "$build/fuzz-artifacts"
  echo "-- fuzz_$name (${seconds}s)"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$name-" "$work" "$corpus" \
      >"$build/fuzz-artifacts/$name.log" 2>&1; then
    tail -n 40 "$build/fuzz-artifacts/$name.log" >&2
    echo "fuzz_$name failed; the input is in $build/fuzz-artifacts/" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/fuzz-artifacts/$name.log" || true
  fi
done
exit $status
