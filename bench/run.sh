#!/usr/bin/env bash
# Builds Quaver in Release and compares its decoding speed with the other
# decoders that are installed (mpg123, ffmpeg), side by side, on three kinds
# of file: 128 kbit/s 44.1 kHz joint stereo, 320 kbit/s 48 kHz stereo and
# 64 kbit/s 22.05 kHz mono (bench/data). For each decoder and file it prints
#   - the realtime factor (seconds of audio per CPU second; Quaver's from the
#     Google Benchmark decode to memory, the others' and the quaver command's
#     ("quaver-cli": start-up and WAVE output included) from their best CPU
#     time of $RUNS runs) and the CPU seconds per audio second;
#   - the instructions per second of audio, counted by valgrind's callgrind
#     (when installed) as a 10 s piece minus a 1 s piece of the same file, so
#     that start-up cancels; this figure does not depend on the machine's load;
# and the peak memory of a `quaver decode` of the whole file (/usr/bin/time).
#
#   bench/run.sh [file.mp3 ...]       (default: the three files in bench/data)
#   RUNS=5 BUILD=build/bench-release bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/bench-release}
runs=${RUNS:-5}
if [ $# -gt 0 ]; then
    files=("$@")
else
    files=(bench/data/bench_60s_128k_stereo.mp3 bench/data/bench_30s_320k_48k_stereo.mp3
           bench/data/bench_30s_64k_22k_mono.mp3)
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=ON >/dev/null
if ! cmake --build "$build" -j"$(nproc)" --target bench_decode quaver_cli >/dev/null; then
    echo "error: bench_decode did not build (is Google Benchmark installed? scripts/install-deps.sh)" >&2
    exit 1
fi
quaver=$build/quaver

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }

# A counter of the median row of bench_decode's JSON output.
field() {  # field NAME JSON
    awk -v key="\"$1\":" '
        $1 == "\"name\":" { row = ($2 ~ /^"BM_DecodeFileToMemory/ && $2 ~ /_median",$/) }
        row && $1 == key { gsub(/,/, "", $2); print $2; exit }' "$2"
}

# Best of $runs CPU times (user + system) of a command, in seconds.
cpu_seconds() {
    local best="" t
    for _ in $(seq "$runs"); do
        t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
}

# Runs one decoder on a file, behind an optional wrapper command.
decode() {  # decode NAME FILE [WRAPPER...]
    local name=$1 file=$2
    shift 2
    case $name in
        quaver | quaver-cli) "$@" "$quaver" decode -q -o "$work/out.wav" "$file" ;;
        mpg123) "$@" mpg123 -q -s "$file" ;;
        ffmpeg) "$@" ffmpeg -nostdin -v error -threads 1 -i "$file" -f s16le -y /dev/null ;;
    esac
}

# Instructions one decode executes, counted by callgrind.
instructions() {  # NAME FILE
    decode "$1" "$2" valgrind --tool=callgrind --callgrind-out-file=/dev/null 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

# Millions of instructions per second of audio: (10 s piece - 1 s piece) / 9.
instr_per_second() {  # NAME
    if ! have valgrind; then echo "-"; return; fi
    local long short
    long=$(instructions "$1" "$work/piece10.mp3")
    short=$(instructions "$1" "$work/piece1.mp3")
    if [ -z "$long" ] || [ -z "$short" ]; then echo "-"; return; fi
    awk -v a="$long" -v b="$short" -v s="$piece_seconds" 'BEGIN { printf "%.2f", (a - b) / s / 1e6 }'
}

for file in "${files[@]}"; do
    json=$work/bench.json
    "$build/bench/bench_decode" --benchmark_format=json --benchmark_min_time=1 --benchmark_repetitions="$runs" \
        --benchmark_report_aggregates_only=true "$file" >"$json"
    ours=$(field realtime_factor "$json")
    audio=$(field audio_seconds "$json")
    if [ -z "$ours" ] || [ -z "$audio" ]; then
        echo "error: no result from bench_decode for $file" >&2
        cat "$json" >&2
        exit 1
    fi

    # The pieces the instruction counts are taken from (whole frames).
    python3 bench/cut_frames.py "$file" 10 "$work/piece10.mp3"
    python3 bench/cut_frames.py "$file" 1 "$work/piece1.mp3"
    piece_seconds=$(awk -v a="$(python3 bench/cut_frames.py --seconds "$work/piece10.mp3")" \
                        -v b="$(python3 bench/cut_frames.py --seconds "$work/piece1.mp3")" 'BEGIN { print a - b }')

    printf '\nfile: %s (%.1f s of audio); CPU time best of %s runs\n\n' "$file" "$audio" "$runs"
    printf '%-10s %16s %10s %20s %18s\n' decoder "CPU s / audio s" realtime "M instr / audio s" "Quaver / this (CPU)"
    ours_cpu=$(awk -v r="$ours" 'BEGIN { printf "%.6f", 1 / r }')
    printf '%-10s %16s %10.1f %20s %18s\n' quaver "$ours_cpu" "$ours" "$(instr_per_second quaver)" 1.00
    # quaver-cli: the quaver command writing a WAVE file, timed like the
    # others (start-up and output included).
    for peer in quaver-cli mpg123 ffmpeg; do
        if [ "$peer" != quaver-cli ] && ! have "$peer"; then
            printf '%-10s %16s   (not installed; skipped)\n' "$peer" -
            continue
        fi
        t=$(cpu_seconds decode "$peer" "$file")
        if awk -v t="$t" 'BEGIN { exit !(t <= 0) }'; then
            printf '%-10s %16s   (too fast to time)\n' "$peer" "$t"
            continue
        fi
        awk -v n="$peer" -v t="$t" -v a="$audio" -v q="$ours_cpu" -v i="$(instr_per_second "$peer")" \
            'BEGIN { printf "%-10s %16.6f %10.1f %20s %18.2f\n", n, t / a, a / t, i, q / (t / a) }'
    done
    if [ -x /usr/bin/time ]; then
        peak=$(/usr/bin/time -f %M "$quaver" decode -q -o "$work/out.wav" "$file" 2>&1 >/dev/null | tail -1)
        printf '\npeak memory of quaver decode: %s KiB\n' "$peak"
    fi
done
