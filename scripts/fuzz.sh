#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs one of them, or all of them side by side, for as long as asked:
#   scripts/fuzz.sh TARGET SECONDS      TARGET: stream, decode, wave, frame, seek, io, tags or all
# The corpus grows in build/fuzz/corpus/TARGET and is kept between runs; an
# input that crashes, leaks or hangs is saved in build/fuzz/findings/TARGET/
# and makes the script fail. Such an input belongs in tests/data/regress/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 2 ]; then
    echo "usage: scripts/fuzz.sh stream|decode|wave|frame|seek|io|tags|all SECONDS" >&2
    exit 2
fi
which=$1 seconds=$2
targets=(stream decode wave frame seek io tags)
case "$which" in
    all) ;;
    stream|decode|wave|frame|seek|io|tags) targets=("$which") ;;
    *) echo "fuzz.sh: unknown target '$which' (stream, decode, wave, frame, seek, io, tags or all)" >&2; exit 2 ;;
esac
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2; }

dir=build/fuzz
jobs=$(nproc); [ "$jobs" -gt 4 ] && jobs=4
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVER_BUILD_FUZZ=ON \
    -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$jobs" --target "${targets[@]/#/fuzz_}"

# Seeds: the streams and WAVE files of the test data, the frame bodies in fuzz/seeds.
seeds() {
    case "$1" in
        stream|decode|seek|io) find tests/data -maxdepth 2 \( -name '*.mp3' -o -name '*.mp2' -o -name '*.bit' \) -size -256k ;;
        wave) find tests/data -name '*.wav' -size -256k ;;
        frame) find fuzz/seeds/frame -type f ;;
        tags) find tests/data/tags -type f -size -64k ;;
    esac
    [ -d tests/data/regress ] && find tests/data/regress -type f -name "$1-*"
    return 0
}

run() {
    local t=$1 corpus=$dir/corpus/$1 findings=$dir/findings/$1
    local dict=fuzz/mp3.dict max_len=16384
    [ "$t" = wave ] && dict=fuzz/wave.dict && max_len=8192
    [ "$t" = frame ] && max_len=8192
    [ "$t" = tags ] && dict=fuzz/tags.dict
    mkdir -p "$corpus" "$findings"
    seeds "$t" | while read -r f; do cp -n "$f" "$corpus/" 2>/dev/null || true; done
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -dict="$dict" -max_len="$max_len" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" >"$dir/fuzz_$t.log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
    run "$t" & pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
    stats=$(grep -E '^stat::(number_of_executed_units|average_exec_per_sec):' "$dir/fuzz_$t.log" |
            sed 's/^stat:://' | tr "\n" " " || true)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$dir/fuzz_$t.log" | tail -1 || true)
    echo "fuzz $t: $result ($seconds s; $cov; $stats)"
    if [ "$result" = FAILED ]; then
        tail -n 40 "$dir/fuzz_$t.log"
        ls "$dir/findings/$t"
    fi
done
exit $status
