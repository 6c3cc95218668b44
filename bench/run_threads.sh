#!/bin/bash
# One photograph on every core: the whole pelmora process at scale ratio 1.05 with one thread
# (OMP_NUM_THREADS=1), two threads on two cores (taskset) and every core, runs alternated;
# prints the medians of wall time, processor time (user + system), page faults and peak memory,
# the speed-ups against one thread, and the first photograph of a run against each further one
# (one copy against six copies of the photograph in one run).
# Usage: bench/run_threads.sh [BUILD_DIR [PHOTO]]   (RUNS=9 by default; CORES=0,1 for the
# two-thread runs). Without PHOTO, the bundled photograph upscaled to 1280 x 960 (as a JPEG when
# ImageMagick's convert is at hand, else as PNG).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${RUNS:-9}
cores=${CORES:-0,1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pelmora="$build/pelmora"
"$build/bench/pelmora_bench" --write-model "$tmp/model.bin"
if [ $# -ge 2 ]; then
    photo=$2
else
    "$build/bench/pelmora_bench" --write-upscaled "$tmp/photo_1280x960.png"
    photo="$tmp/photo_1280x960.png"
    if command -v convert > /dev/null && convert "$photo" -quality 92 "$tmp/photo_1280x960.jpg" 2> /dev/null; then
        photo="$tmp/photo_1280x960.jpg"
    fi
fi
for k in 1 2 3 4 5 6; do echo "$photo"; done > "$tmp/six.txt"

# run NAME THREADS [taskset cores] INPUT: one timed run, appended to $tmp/NAME.
run() {
    local name=$1 threads=$2 pin=$3 input=$4
    local pre=()
    [ -n "$pin" ] && pre=(taskset -c "$pin")
    # Wall time to the microsecond around /usr/bin/time (whose own is in hundredths).
    local start=$EPOCHREALTIME
    OMP_NUM_THREADS=$threads /usr/bin/time -f "%U %S %R %M" -o "$tmp/t" \
        "${pre[@]}" "$pelmora" --scaleratio 1.05 "$tmp/model.bin" "$input" "$tmp/det.txt" > /dev/null
    local end=$EPOCHREALTIME
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}') $(cat "$tmp/t")" \
        >> "$tmp/$name"
}

all=$(nproc)
for ((r = 0; r < runs; r++)); do
    run one 1 "" "$photo"
    run two 2 "$cores" "$photo"
    run all "$all" "" "$photo"
    run six1 1 "" "$tmp/six.txt"
    run sixall "$all" "" "$tmp/six.txt"
done

# median NAME COLUMN
median() {
    awk -v c="$2" '{print $c}' "$tmp/$1" | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# cpu NAME: median of user + system
cpu() {
    awk '{print $2 + $3}' "$tmp/$1" | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "photograph: $(basename "$photo"), $runs runs each, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-28s %9s %9s %12s %10s\n" "run" "wall s" "cpu s" "page faults" "peak MB"
for name in one two all; do
    case $name in
        one) label="1 thread" ;;
        two) label="2 threads (cores $cores)" ;;
        all) label="$all threads" ;;
    esac
    printf "%-28s %9.4f %9s %12s %10.1f\n" "$label" "$(median $name 1)" "$(cpu $name)" \
        "$(median $name 4)" "$(awk -v m="$(median $name 5)" 'BEGIN {print m / 1024}')"
done
w1=$(median one 1); w2=$(median two 1); wa=$(median all 1)
c1=$(cpu one); ca=$(cpu all)
awk -v w1="$w1" -v w2="$w2" -v wa="$wa" -v c1="$c1" -v ca="$ca" -v n="$all" 'BEGIN {
    printf "speed-up: 2 threads %.2f, %d threads %.2f; cpu of %d threads / 1 thread %.2f\n",
           w1 / w2, n, w1 / wa, n, ca / c1 }'
for pair in "one six1 1" "all sixall $all"; do
    set -- $pair
    first=$(median "$1" 1); six=$(median "$2" 1)
    awk -v f="$first" -v s="$six" -v t="$3" 'BEGIN {
        further = (s - f) / 5
        printf "%s thread(s): first photograph %.4f s, each further one %.4f s, ratio %.2f\n",
               t, f, further, f / further }'
done
