#!/bin/sh
# Builds the sanitizer build and runs every fuzz harness (or the ones named)
# for the given seconds each (default 600), from its seeds and its corpus in
# $BRICK_FUZZ_WORK/<harness> (default fuzz-work/), as many at once as
# $BRICK_FUZZ_JOBS (default: the number of cores). A crash, leak or time-out
# fails the run; libFuzzer's output and the input that failed stay in the
# harness's folder, and so do the dispatch harness's seeds that no longer
# reach the handlers' deep paths. Harnesses print a count per message type
# and handler outcome at the end of their log. $BRICK_FUZZ_SEED, when set,
# fixes libFuzzer's seed.
#   scripts/fuzz.sh [seconds] [harness...]
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"

if [ "${1:-}" = "--one" ]; then
    # One harness: --one <name> <seconds> <work folder>
    name="$2"
    seconds="$3"
    work="$4/$name"
    harness="$root/build-asan/tools/fuzz/$name"
    mkdir -p "$work/corpus"
    rm -rf "$work/seeds"
    "$harness" -write_seeds="$work/seeds"
    if [ "$name" = dispatchFuzz ]; then
        # Its seeds must still get past the handlers' first checks: a wrench
        # dialog opened and submitted, a car sliced and one loaded both ways,
        # Lua access granted (the admin orb answers). Judged by the messages
        # the handlers sent, in the outcome table printed at exit.
        "$harness" -runs=0 "$work/seeds" >"$work/seedOutcomes.txt" 2>&1
        for deep in "playerInput: .*wrenchDialog" "submitWrench: .*addOrRemoveLight" \
            "selectionBox: .*car added" "loadCar: .*car added" "loadCar: .*bricks added" \
            "adminOrbToggle: .*cameraDetails"; do
            if ! grep -q "$deep" "$work/seedOutcomes.txt"; then
                echo "fuzz: $name: its seeds no longer reach \"$deep\"; the outcomes:"
                sed -n '/^Handler outcomes/,$p' "$work/seedOutcomes.txt"
                exit 1
            fi
        done
    fi
    seed="${BRICK_FUZZ_SEED:+-seed=$BRICK_FUZZ_SEED}"
    # The game session harnesses cover so much code in every input that the
    # entropic schedule's bookkeeping of rare features takes more time than
    # the inputs: without it they run about twice as many and reach more.
    # Their cost grows with an input's length (a message more, a tick every
    # four), and libFuzzer lets the length grow with the corpus: by 2,000
    # bytes they ran at half the speed for 0.4% more edges. The cap is
    # 512 bytes, or the longest seed, so that every seed stays whole.
    schedule=""
    case "$name" in dispatchFuzz | datagramFuzz)
        longest="$(find "$work/seeds" -type f -printf '%s\n' | sort -n | tail -n 1)"
        maxLen=512
        [ "${longest:-0}" -gt "$maxLen" ] && maxLen="$longest"
        schedule="-entropic=0 -max_len=$maxLen" ;;
    esac
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$harness" "$work/corpus" "$work/seeds" $seed $schedule -max_total_time="$seconds" -timeout=30 \
        -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1 >"$work/log.txt" 2>&1; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log.txt")"
        echo "fuzz: $name: no failure in ${runs:-?} runs"
    else
        echo "fuzz: $name: FAILED; the end of $work/log.txt:"
        tail -n 60 "$work/log.txt"
        exit 1
    fi
    exit 0
fi

seconds="${1:-600}"
[ $# -gt 0 ] && shift
./scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DBRICK_SANITIZE=ON -DBRICK_BENCH=OFF
if [ $# -gt 0 ]; then
    harnesses="$*"
else
    harnesses="$(cd build-asan/tools/fuzz && ls -- *Fuzz)"
fi
work="${BRICK_FUZZ_WORK:-$root/fuzz-work}"
mkdir -p "$work"
echo "fuzz: $seconds s each: $(echo $harnesses)"
# xargs reports a failed harness with a non-zero status of its own.
printf '%s\n' $harnesses | xargs -P "${BRICK_FUZZ_JOBS:-$(nproc)}" -I{} "$root/scripts/fuzz.sh" --one {} "$seconds" "$work"
