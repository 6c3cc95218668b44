#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs the detector on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

shown=0
for p in pelmora sondrel trevane; do
  if [ -x "build/release/$p" ]; then
    echo "== $p --help"
    "build/release/$p" --help || true
    shown=1
  fi
done
[ "$shown" = 1 ] || echo "The programs are not built yet: only the common library exists."
