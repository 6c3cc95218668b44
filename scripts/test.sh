#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three times:
# an optimised build, an optimised build with no x86 vector code (only the plain paths, as a
# processor without x86 vector units runs them), and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer;
# then builds the fuzzing harnesses with clang and runs each over its seed corpus and a fixed
# number of fresh inputs (tests/fuzz/README.md).
# Tests are switched on explicitly in every build (the demo configures build/release without
# them), and a suite that finds no test to run is a failure.
set -euo pipefail
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
cd -- "$(dirname -- "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DOVRA_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs")
}

echo "== optimised build"
run_suite build/release -DCMAKE_BUILD_TYPE=Release
echo "== optimised build without x86 vector code (plain paths only)"
run_suite build/portable -DCMAKE_BUILD_TYPE=Release -DOVRA_PORTABLE_ONLY=ON
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
run_suite build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_SANITIZE=ON
echo "== Fuzzing harnesses (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
run_suite build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOVRA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
