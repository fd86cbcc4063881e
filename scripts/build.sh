#!/bin/sh
# Configures and builds one build tree: scripts/build.sh <dir> [cmake options...]
# A sanitizer build (-DBRICK_SANITIZE=ON) is made with clang, whose libFuzzer
# runtime the fuzz harnesses need, unless the options name a compiler.
set -eu
cd "$(dirname "$0")/.."
dir="$1"
shift
case " $* " in
*" -DCMAKE_CXX_COMPILER="*) ;;
*" -DBRICK_SANITIZE=ON "*)
    # A tree made with another compiler starts afresh: CMake would reset it
    # itself, dropping the options given here.
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$dir/CMakeCache.txt"; then
        rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
    fi
    set -- -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@"
    ;;
esac
cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
