#!/bin/sh
# Configures and builds one build tree: scripts/build.sh <dir> [cmake options...]
# A sanitizer build (-DBRICK_SANITIZE=ON) is made with clang, whose libFuzzer
# runtime the fuzz harnesses need; a compiler given later on the line wins.
set -eu
cd "$(dirname "$0")/.."
dir="$1"
shift
case " $* " in
*" -DBRICK_SANITIZE=ON "*) set -- -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" ;;
esac
cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
