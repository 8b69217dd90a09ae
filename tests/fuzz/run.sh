#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on a copy of its seed inputs, so
# the repository is never changed. A crash, a sanitizer report, a broken
# property, a hang or too much memory fails the run; what was found is kept
# under <work>/artifacts.
#   tests/fuzz/run.sh <fuzz build dir> <seconds per target> [work dir]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$1
SECONDS_EACH=$2
WORK=${3:-$BUILD/fuzz-run}

rm -rf "$WORK"
mkdir -p "$WORK/artifacts"
failed=()
for seeds in "$HERE"/corpus/*/; do
  name=$(basename "$seeds")
  corpus="$WORK/corpus/$name"
  mkdir -p "$corpus"
  cp "$seeds"* "$corpus/"
  log="$WORK/$name.log"
  if "$BUILD/tests/fuzz/fuzz_$name" "$corpus" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=1024 \
      -max_len=8192 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/$name-" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$name: ${runs:-?} runs in ${SECONDS_EACH}s, corpus $(ls "$corpus" | wc -l) inputs"
  else
    echo "fuzz_$name: FAILED (log: $log)"
    grep -E 'ERROR|property failed|SUMMARY|Test unit written' "$log" | head -20 || tail -30 "$log"
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
