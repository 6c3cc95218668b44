#!/bin/bash
# Runs every benchmark of the toolkit on an optimised build and prints the figures that
# bench/README.md tabulates: detector against the peer (one core, every core), the scan's
# stages, mean-shift fusion of 1,000 / 10,000 / 50,000 windows, the text formats' output rate
# and peak memory at 1280 x 960.
#
#   bash bench/run.sh [BUILD_DIR]      (default build/release, configured and built when needed)
#
# The peer comparison needs the shared benchmark folder (shared/bench/compare.sh beside the
# repository, or SHARED=/path/to/shared) and is skipped without it. FUSION_SIZES overrides the
# window counts of the fusion benchmark (the 50,000 case takes minutes on one core).
set -euo pipefail
# The figures are read and printed with a decimal point (awk, printf, sort -g), whatever the
# caller's locale: under one with a decimal comma they came out as 0,000 s and inf windows/s.
export LC_ALL=C
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
here=$(cd -- "$(dirname -- "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${1:-$repo/build/release}
shared=${SHARED:-$repo/../shared}
cores=$(nproc)

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
targets="pelmora fusion_bench textformat_bench"
for t in pelmora_bench scanstages_bench; do
    if cmake --build "$build" --target help | grep -q "^$t:"; then targets="$targets $t"; fi
done
# shellcheck disable=SC2086
cmake --build "$build" --target $targets > /dev/null

photos=("$here/data/basketball1_640x480.png")
if [ -d "$shared/photos" ]; then photos+=("$shared"/photos/*.png); fi

echo "== Detector against the peer, one core"
if [ -x "$shared/bench/compare.sh" ]; then
    "$shared/bench/compare.sh" "$build/pelmora" "${photos[@]}"
    echo "== Detector against the peer, every core ($cores)"
    THREADS=all "$shared/bench/compare.sh" "$build/pelmora" "${photos[@]}"
else
    echo "(skipped: no $shared/bench/compare.sh)"
fi

echo "== Stages of the scan (one core)"
if [ -x "$build/bench/scanstages_bench" ]; then
    OMP_NUM_THREADS=1 "$build/bench/scanstages_bench" --benchmark_min_time=0.2
else
    echo "(skipped: Google Benchmark not installed)"
fi

echo "== Mean-shift fusion, one thread and $cores threads"
# shellcheck disable=SC2086
"$build/bench/fusion_bench" ${FUSION_SIZES:-1000 10000 50000}
# shellcheck disable=SC2086
"$build/bench/fusion_bench" --threads "$cores" ${FUSION_SIZES:-1000 10000 50000}

echo "== Text formats of trevane"
"$build/bench/textformat_bench"

echo "== Peak memory and time at 1280 x 960 (scale ratio 1.05)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -x "$build/bench/pelmora_bench" ]; then
    "$build/bench/pelmora_bench" --write-model "$tmp/model.bin" > /dev/null
    "$build/bench/pelmora_bench" --write-upscaled "$tmp/photo.png" > /dev/null
    for threads in 1 "$cores"; do
        OMP_NUM_THREADS=$threads /usr/bin/time -v -o "$tmp/time.txt" "$build/pelmora" \
            --scaleratio 1.05 "$tmp/model.bin" "$tmp/photo.png" "$tmp/det.txt"
        awk -F': ' -v t="$threads" '/Maximum resident set size/ {m = $2}
            /Elapsed \(wall clock\)/ {w = $2}
            END {printf "%d thread(s): peak memory %.1f MB, wall %s\n", t, m / 1024, w}' \
            "$tmp/time.txt"
    done
    echo "== One photograph on one, two and every core; first photograph against further ones"
    RUNS=${RUNS:-9} bash "$here/run_threads.sh" "$build"
else
    echo "(skipped: Google Benchmark not installed, no model writer)"
fi
