#!/bin/sh
# Builds and runs the benchmarks; each prints its figures and ratios.
#   scripts/bench.sh
# The smoke form runs every benchmark already built in a build folder with
# BRICK_BENCH_SMOKE=1 (short durations and small sizes), one after another
# since some share a port, and fails when one cannot make its figures; it
# judges no timing. Output is shown only for a benchmark that fails.
#   scripts/bench.sh --smoke <build folder>
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--smoke" ]; then
    benches="$(find "$2/tools/bench" -maxdepth 1 -type f -name '*Bench' -perm -u+x | sort)"
    if [ -z "$benches" ]; then
        echo "bench smoke: no benchmark built in $2"
        exit 1
    fi
    output="$(mktemp)"
    trap 'rm -f "$output"' EXIT
    for bench in $benches; do
        started="$(date +%s%N)"
        # A benchmark that hangs fails too.
        status=0
        BRICK_BENCH_SMOKE=1 timeout 600 "$bench" >"$output" 2>&1 || status=$?
        ms="$((($(date +%s%N) - started) / 1000000))"
        if [ "$status" -eq 0 ]; then
            echo "bench smoke: $(basename "$bench"): ok in $((ms / 1000)).$(printf '%03d' $((ms % 1000))) s"
        else
            echo "bench smoke: $(basename "$bench"): FAILED (exit $status); its output:"
            cat "$output"
            exit 1
        fi
    done
    exit 0
fi

./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRICK_BENCH=ON
for bench in build/tools/bench/*Bench; do
    echo "== $bench"
    "$bench"
done
