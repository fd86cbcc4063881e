#!/bin/sh
# Builds and runs the benchmarks; each prints its figures and ratios.
set -eu
cd "$(dirname "$0")/.."
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICK_BENCH=ON
for bench in build/tools/bench/*Bench; do
    echo "== $bench"
    "$bench"
done
