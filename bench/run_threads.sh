#!/bin/bash
# One photograph on every core: the whole pelmora process at scale ratio 1.05 with one thread
# (OMP_NUM_THREADS=1; unpinned, and pinned to the first of the two cores below), two threads on
# two cores (taskset) and every core, runs alternated;
# prints the medians of wall time, processor time (user + system), page faults and peak memory,
# the speed-ups against one thread, and the first photograph of a run against each further one
# (one copy against six copies of the photograph in one run), and what the machine adds when
# every core works: as many one-thread runs at once as there are cores.
# Usage: bench/run_threads.sh [BUILD_DIR [PHOTO]]   (BUILD_DIR build/release by default; RUNS=9
# by default; CORES=0,1 for the two-thread runs; BASE=OTHER_BUILD_DIR also times that build's
# pelmora, each run right after the same run of BUILD_DIR, and prints its table first).
# Without PHOTO, the bundled photograph upscaled to 1280 x 960 (as a JPEG when ImageMagick's
# convert is at hand, else as PNG).
# Each run is timed by bench/proctime of BUILD_DIR (spawn to reap, nothing else in between).
set -euo pipefail
# The figures are read and printed with a decimal point (awk, printf, sort -g), whatever the
# caller's locale: under one with a decimal comma they came out as 0,000 s and inf windows/s.
export LC_ALL=C
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
here=$(cd -- "$(dirname -- "$0")" && pwd)
build=${1:-$here/../build/release}
runs=${RUNS:-9}
cores=${CORES:-0,1}
base=${BASE:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
proctime="$build/bench/proctime"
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

# run PELMORA NAME THREADS [taskset cores] INPUT: one timed run, appended to $tmp/NAME as
# "wall user system faults max-rss-KB".
run() {
    local pelmora=$1 name=$2 threads=$3 pin=$4 input=$5
    local pre=()
    [ -n "$pin" ] && pre=(taskset -c "$pin")
    OMP_NUM_THREADS=$threads "${pre[@]}" "$proctime" -o "$tmp/t" \
        "$pelmora" --scaleratio 1.05 "$tmp/model.bin" "$input" "$tmp/det.txt" > /dev/null
    cat "$tmp/t" >> "$tmp/$name"
}

all=$(nproc)
builds=("$build")
[ -n "$base" ] && builds=("$base" "$build")
for ((r = 0; r < runs; r++)); do
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "one.$b" 1 "" "$photo"; done
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "onepin.$b" 1 "${cores%%,*}" "$photo"; done
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "two.$b" 2 "$cores" "$photo"; done
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "all.$b" "$all" "" "$photo"; done
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "six1.$b" 1 "" "$tmp/six.txt"; done
    for ((b = 0; b < ${#builds[@]}; b++)); do run "${builds[b]}/pelmora" "sixall.$b" "$all" "" "$tmp/six.txt"; done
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

echo "photograph: $(basename "$photo"), $runs runs each, load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((b = 0; b < ${#builds[@]}; b++)); do
    [ ${#builds[@]} -gt 1 ] && echo "== ${builds[b]}"
    printf "%-28s %9s %9s %12s %10s\n" "run" "wall s" "cpu s" "page faults" "peak MB"
    for name in one onepin two all; do
        case $name in
            one) label="1 thread" ;;
            onepin) label="1 thread (core ${cores%%,*})" ;;
            two) label="2 threads (cores $cores)" ;;
            all) label="$all threads" ;;
        esac
        printf "%-28s %9.4f %9.3f %12s %10.1f\n" "$label" "$(median $name.$b 1)" "$(cpu $name.$b)" \
            "$(median $name.$b 4)" "$(awk -v m="$(median $name.$b 5)" 'BEGIN {print m / 1024}')"
    done
    w1=$(median one.$b 1); wp=$(median onepin.$b 1); w2=$(median two.$b 1); wa=$(median all.$b 1)
    c1=$(cpu one.$b); ca=$(cpu all.$b)
    # (The unpinned one-thread run goes wherever the scheduler puts it; where the cores run at
    # different speeds, the pinned one is the fair measure for the two pinned threads.)
    awk -v w1="$w1" -v wp="$wp" -v w2="$w2" -v wa="$wa" -v c1="$c1" -v ca="$ca" -v n="$all" \
        -v pc="${cores%%,*}" 'BEGIN {
        printf "speed-up: 2 threads %.2f (against 1 thread on core %s: %.2f), %d threads %.2f; cpu of %d threads / 1 thread %.2f\n",
               w1 / w2, pc, wp / w2, n, w1 / wa, n, ca / c1 }'
    # What the machine itself adds when every core works: as many one-thread runs as cores at
    # once (RUNS/3 rounds, at least one), their mean processor time against one run alone.
    rounds=$(( runs / 3 > 0 ? runs / 3 : 1 ))
    : > "$tmp/crowd"
    for ((r = 0; r < rounds; r++)); do
        for ((k = 0; k < all; k++)); do
            OMP_NUM_THREADS=1 "$proctime" -o "$tmp/c$k" "${builds[b]}/pelmora" --scaleratio 1.05 \
                "$tmp/model.bin" "$photo" "$tmp/det$k.txt" > /dev/null &
        done
        wait
        for ((k = 0; k < all; k++)); do cat "$tmp/c$k" >> "$tmp/crowd"; done
    done
    awk -v c1="$c1" -v ca="$ca" -v n="$all" '{ s += $2 + $3 } END {
        printf "%d one-thread runs at once: cpu of each / 1 thread alone %.2f (%d threads of one run: %.2f)\n",
               n, s / NR / c1, n, ca / c1 }' "$tmp/crowd"
    for pair in "one six1 1" "all sixall $all"; do
        set -- $pair
        first=$(median "$1.$b" 1); six=$(median "$2.$b" 1)
        awk -v f="$first" -v s="$six" -v t="$3" 'BEGIN {
            further = (s - f) / 5
            printf "%s thread(s): first photograph %.4f s, each further one %.4f s, ratio %.2f\n",
                   t, f, further, f / further }'
    done
done
