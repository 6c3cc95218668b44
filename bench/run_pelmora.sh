#!/bin/bash
# Times the built pelmora on the bundled photograph (640 x 480) and on the same photograph
# upscaled to 1280 x 960, at scale ratio 1.05 with the default detector geometry, and prints
# wall time, windows per second and peak memory.
# Usage: bench/run_pelmora.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
# The figures are read and printed with a decimal point (awk, printf, sort -g), whatever the
# caller's locale: under one with a decimal comma they came out as 0,000 s and inf windows/s.
export LC_ALL=C
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
here=$(cd -- "$(dirname -- "$0")" && pwd)
build=${1:-$here/../build/release}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/pelmora_bench" --write-model "$tmp/model.bin"
"$build/bench/pelmora_bench" --write-upscaled "$tmp/photo_1280x960.png"
for photo in "$here/data/basketball1_640x480.png" "$tmp/photo_1280x960.png"; do
    best=""
    for run in 1 2 3 4 5; do
        /usr/bin/time -v -o "$tmp/time.txt" "$build/pelmora" --scaleratio 1.05 -v 1 \
            "$tmp/model.bin" "$photo" "$tmp/det.txt" > "$tmp/out.txt"
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
               for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$tmp/time.txt")
        if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then
            best=$wall
        fi
    done
    windows=$(awk '/^Tested/ {print $2}' "$tmp/out.txt")
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
    awk -v f="$(basename "$photo")" -v w="$windows" -v t="$best" -v m="$peak" 'BEGIN {
        printf "%s: %d windows, best of 5 runs %.3f s, %.0f windows/s, peak memory %.1f MB\n",
               f, w, t, w / t, m / 1024 }'
done
