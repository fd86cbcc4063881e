#!/bin/sh
# Sets up, builds and runs every test twice: a plain build (g++), then one
# under AddressSanitizer and UndefinedBehaviorSanitizer (clang); then runs
# each fuzz harness for 20 s from its seeds, where a crash fails too.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DBRICK_SANITIZE=ON -DBRICK_BENCH=OFF
jobs="$(nproc)"
echo "== tests: plain build"
(cd build && ctest --output-on-failure --timeout 300 -j "$jobs")
echo "== tests: AddressSanitizer and UndefinedBehaviorSanitizer build"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 600 -j "$jobs")
echo "== fuzz smoke: each harness for 20 s from its seeds"
smoke="$(mktemp -d)"
BRICK_FUZZ_WORK="$smoke" ./scripts/fuzz.sh 20
rm -rf "$smoke"
