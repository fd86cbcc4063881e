#!/bin/sh
# Sets up, builds and runs every test twice: a plain build (g++), then one
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang). The plain
# build also builds the benchmarks, and each runs in its smoke form, which
# fails when it cannot make its figures. Then each fuzz harness runs for
# 20 s from its seeds, where a crash fails too (with a fixed libFuzzer seed,
# so that a run repeats the last one's road; long runs with scripts/fuzz.sh
# explore afresh).
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
# The plain build optimises as the server is run (-O2) but without debug
# information; a folder of its own keeps it from rebuilding the run and bench
# scripts' build/ each time. It builds the benchmarks too, for their smoke
# run: a third build would cost more.
./scripts/build.sh build-test -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DBRICK_BENCH=ON
./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DBRICK_SANITIZE=ON -DBRICK_BENCH=OFF
# The end-to-end tests, which take turns on port 20000, mostly wait on the
# server: one job more than the cores keeps them busy meanwhile.
jobs="$(($(nproc) + 1))"
echo "== tests: plain build"
(cd build-test && ctest --output-on-failure --timeout 300 -j "$jobs")
echo "== benchmarks: each in its smoke form"
./scripts/bench.sh --smoke build-test
echo "== tests: AddressSanitizer and UndefinedBehaviorSanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 600 -j "$jobs")
echo "== fuzz smoke: each harness for 20 s from its seeds"
smoke="$(mktemp -d)"
BRICK_FUZZ_WORK="$smoke" BRICK_FUZZ_SEED=1 ./scripts/fuzz.sh 20
rm -rf "$smoke"
