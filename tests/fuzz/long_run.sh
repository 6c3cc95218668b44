#!/usr/bin/env bash
# Long fuzzing run of the harnesses of a fuzzing build (cmake -DOVRA_FUZZ=ON, see README.md):
#   tests/fuzz/long_run.sh BUILD_DIR OUT_DIR RUNS PARALLEL [HARNESS...]
# Runs each harness (all of them when none is named) for RUNS inputs, PARALLEL harnesses at a
# time, each in its own process with its own growing corpus OUT_DIR/corpus/<harness> seeded
# from tests/fuzz/corpus/<harness>. Logs go to OUT_DIR/<harness>.log, crashing inputs to
# OUT_DIR/crash/<harness>-*; the closing line of each log gives the executions done.
set -euo pipefail
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
here=$(cd -- "$(dirname -- "$0")" && pwd)
build=$(cd -- "$1" && pwd) out=$2 runs=$3 parallel=$4
shift 4
mkdir -p "$out/crash"
out=$(cd -- "$out" && pwd)
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=($(cd "$here/corpus" && ls))
fi
run_one() {
  local h=$1
  mkdir -p "$out/corpus/$h"
  cp -n "$here/corpus/$h/"* "$out/corpus/$h/" 2>/dev/null || true
  "$build/tests/fuzz/fuzz_$h" -runs="$runs" -seed=$RANDOM \
    -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$out/crash/$h-" "$out/corpus/$h" \
    >"$out/$h.log" 2>&1 || echo "$h: finding, see $out/$h.log"
  grep -E "stat::number_of_executed_units" "$out/$h.log" | sed "s/^/$h /" || true
}
export -f run_one
export out runs build here
printf '%s\n' "${harnesses[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
