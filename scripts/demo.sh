#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the detector on the bundled photograph
# with the bundled template model. Results go to out/demo/.
set -euo pipefail
# (An exported CDPATH would send the relative cd below into another folder, and print it.)
unset CDPATH
cd -- "$(dirname -- "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target pelmora sondrel trevane >/dev/null

mkdir -p out/demo
photo=bench/data/basketball1_640x480.png
echo "== pelmora on $photo"
build/release/pelmora --scaleratio 1.05 -v 1 \
    --outimage out/demo/marked.png --outhist out/demo/hist.txt --testlocs out/demo/locs.txt \
    data/demo/basketball_template.model "$photo" out/demo/detections.txt
echo "== out/demo/detections.txt (x y width height scale score tag)"
cat out/demo/detections.txt
echo "== also written: out/demo/marked.png (the photograph with the detections drawn),"
echo "   out/demo/hist.txt (score histogram), out/demo/locs.txt (every window tested)"
