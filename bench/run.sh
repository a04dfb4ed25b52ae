#!/usr/bin/env bash
# Builds Quaver in Release, runs the decoding benchmark and times the other
# decoders that are installed (mpg123, ffmpeg) on the same file, then prints
# the realtime factors (seconds of audio per CPU second) side by side.
#
#   bench/run.sh [file.mp3] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:-bench/data/bench_60s_128k_stereo.mp3}
build=${2:-build/bench-release}
runs=${RUNS:-5}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=ON >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target bench_decode >/dev/null; then
    echo "error: bench_decode did not build (is Google Benchmark installed? scripts/install-deps.sh)" >&2
    exit 1
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$build/bench/bench_decode" --benchmark_format=json --benchmark_min_time=2 --benchmark_repetitions="$runs" \
    --benchmark_report_aggregates_only=true "$file" >"$json"
field() {  # field NAME AGGREGATE: a counter of the median (or other) aggregate row
    awk -v want="_$2\",\$" -v key="\"$1\":" '
        $1 == "\"name\":" { row = ($2 ~ /^"BM_DecodeFileToMemory/ && $2 ~ want) }
        row && $1 == key { gsub(/,/, "", $2); print $2; exit }' "$json"
}
ours=$(field realtime_factor median)
audio=$(field audio_seconds median)
if [ -z "$ours" ] || [ -z "$audio" ]; then
    echo "error: no result from bench_decode" >&2
    cat "$json" >&2
    exit 1
fi

# Best of $runs CPU times (user + system) of a command, in seconds.
cpu_seconds() {
    local best="" t
    for _ in $(seq "$runs"); do
        t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}

printf '\nfile: %s (%.1f s of audio), best of %s runs\n\n' "$file" "$audio" "$runs"
printf '%-10s %14s %12s %22s\n' decoder "CPU seconds" realtime "Quaver / this decoder"
printf '%-10s %14s %12.1f %22s\n' quaver "$(awk -v a="$audio" -v r="$ours" 'BEGIN { printf "%.4f", a / r }')" "$ours" "1.00"

peer() {  # peer NAME COMMAND...
    local name=$1; shift
    if ! command -v "$1" >/dev/null 2>&1; then
        printf '%-10s %14s   (not installed; skipped)\n' "$name" -
        return
    fi
    local t
    t=$(cpu_seconds "$@")
    if awk -v t="$t" 'BEGIN { exit !(t <= 0) }'; then
        printf '%-10s %14s   (too fast to time)\n' "$name" "$t"
        return
    fi
    awk -v n="$name" -v t="$t" -v a="$audio" -v r="$ours" \
        'BEGIN { printf "%-10s %14.4f %12.1f %22.2f\n", n, t, a / t, r / (a / t) }'
}
peer mpg123 mpg123 -q -s "$file"
peer ffmpeg ffmpeg -nostdin -v error -threads 1 -i "$file" -f s16le -y /dev/null
