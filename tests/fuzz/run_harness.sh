#!/usr/bin/env bash
# Runs one fuzzing harness as a regression check:
#   run_harness.sh HARNESS CORPUS WORKDIR [libFuzzer options...]
# HARNESS runs every input of CORPUS, then fresh inputs derived from them with a fixed seed,
# under AddressSanitizer and UndefinedBehaviorSanitizer. New inputs and any crashing input go
# to WORKDIR (emptied first), never into CORPUS. Exit status 0 when nothing was found.
set -euo pipefail
harness=$1 corpus=$2 work=$3
shift 3
rm -rf "$work"
mkdir -p "$work/new"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1"
exec "$harness" -seed=1 -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -close_fd_mask=3 \
  -print_final_stats=1 -artifact_prefix="$work/" "$@" "$work/new" "$corpus"
