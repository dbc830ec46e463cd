#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while, starting from its seed corpus.
# Usage: scripts/run-fuzzers.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
root="$(cd "$(dirname "$0")/.." && pwd)"
status=0
for target in "$build"/tests/fuzz/*_fuzz; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  cp -r "$root/tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>"$work.log"; then
    tail -40 "$work.log"
    status=1
  else
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$work.log" | grep -oE '[0-9]+$' || echo 0)
    echo "$name: $runs inputs in ${seconds}s"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
