#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Quaver and compares its decoding speed with the other decoders that
# are installed (mpg123, ffmpeg; minimp3's command where a package provides
# one), side by side in one run, on three kinds of file: 128 kbit/s 44.1 kHz
# joint stereo, 320 kbit/s 48 kHz stereo and 64 kbit/s 22.05 kHz mono
# (bench/data). For each file and decoder it prints
#   - millions of instructions per second of audio, counted by valgrind's
#     callgrind as a 10 s piece minus a 1 s piece of the same file, so that
#     start-up cancels; this figure does not depend on the machine's load;
#   - the CPU time (user + system, best of $RUNS runs) of decoding a long file
#     (the file repeated to $LONG_SECONDS s or more) to a WAVE file, per second
#     of audio, and as a ratio to mpg123's;
# for these rows:
#   quaver-cmd  `quaver decode FILE -o OUT.wav`, the command people run
#               (on a file longer than a minute it decodes on every core);
#   quaver-j1   the same with -j 1: one thread, the command's own loop;
#   quaver-lib  the library path: the Layer III decoder and synthesis filters
#               into the memory output, each frame's PCM copied out
#               (bench_decode --once), what a host program pays;
#   mpg123      `mpg123 -w OUT.wav FILE` (its fastest decoder for this
#               processor, which it picks itself);
#   ffmpeg      `ffmpeg -threads 1 -i FILE OUT.wav`;
# then the ratio of the command's instructions to the library path's (the
# script fails when it is above 1.03 for any file), and the peak memory of
# `quaver decode` of the whole file (/usr/bin/time); then the seeks (bench_seek:
# a seek and 4608 bytes at 20 random points of a 30-minute 128 kbit/s file,
# through the handle interface and quaver::Decoder, beside libmpg123's
# mpg123_seek after mpg123_scan when libmpg123-dev is installed, and the open
# with the first read of each); and at the end bench/parallel.sh's figures of
# the threads (-j N, and -d with many files).
#
#   bench/run.sh [file.mp3 ...]       (default: the three files in bench/data)
#   RUNS=7 LONG_SECONDS=600 BUILD_TYPE=Release BUILD=build/bench-release bench/run.sh
#
# BUILD_TYPE=RelWithDebInfo measures the default build type instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build_type=${BUILD_TYPE:-Release}
build=${BUILD:-build/bench-$(echo "$build_type" | tr '[:upper:]' '[:lower:]')}
runs=${RUNS:-7}
long_seconds=${LONG_SECONDS:-600}
jobs=$(nproc); [ "$jobs" -gt 5 ] && jobs=5
if [ $# -gt 0 ]; then
    files=("$@")
else
    files=(bench/data/bench_60s_128k_stereo.mp3 bench/data/bench_30s_320k_48k_stereo.mp3
           bench/data/bench_30s_64k_22k_mono.mp3)
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=ON >/dev/null
if ! cmake --build "$build" -j"$jobs" --target bench_decode bench_seek quaver_cli >/dev/null; then
    echo "error: the build failed (is Google Benchmark installed? scripts/install-deps.sh)" >&2
    exit 1
fi
quaver=$build/quaver
library=$build/bench/bench_decode

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

have() { command -v "$1" >/dev/null 2>&1; }
minimp3=""
for name in minimp3 minimp3_ex; do have "$name" && minimp3=$name && break; done

# Runs one decoder on a file, writing a WAVE file, behind an optional wrapper.
decode() {  # decode NAME FILE [WRAPPER...]
    local name=$1 file=$2
    shift 2
    case $name in
        quaver-cmd) "$@" "$quaver" decode -q -o "$work/out.wav" "$file" ;;
        quaver-j1) "$@" "$quaver" decode -q -j 1 -o "$work/out.wav" "$file" ;;
        quaver-lib) "$@" "$library" --once "$file" ;;
        mpg123) "$@" mpg123 -q -w "$work/out.wav" "$file" ;;
        ffmpeg) "$@" ffmpeg -nostdin -v error -threads 1 -i "$file" -y "$work/out.wav" ;;
        minimp3) "$@" "$minimp3" "$file" "$work/out.wav" ;;
    esac
}

# Best of $runs CPU times (user + system) of a decode, in seconds.
cpu_seconds() {  # NAME FILE
    local best="" t
    for _ in $(seq "$runs"); do
        t=$( { TIMEFORMAT='%3U %3S'; time decode "$1" "$2" >/dev/null 2>&1; } 2>&1 | awk '{ print $1 + $2 }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
    done
    echo "$best"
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

# The check that the command costs no more than the library path (its output
# path is the library's) hooks in here: it gets both counts per file.
command_overhead() {  # COMMAND_MIPS LIBRARY_MIPS
    awk -v c="$1" -v l="$2" 'BEGIN { if (c == "-" || l == "-" || l == 0) print "-"; else printf "%.3f", c / l }'
}

printf 'build: %s (%s); CPU time best of %s runs on files of %s s or more\n' "$build" "$build_type" "$runs" \
    "$long_seconds"
have mpg123 && printf 'mpg123 %s, decoder %s\n' "$(mpg123 --version | awk '{ print $2 }')" \
    "$(mpg123 --test-cpu 2>&1 | awk -F': ' '/Supported decoders/ { split($2, d, " "); print d[1] }')"
[ -z "$minimp3" ] && echo "minimp3: no command installed (no Debian package provides one); skipped"

for file in "${files[@]}"; do
    # The pieces the instruction counts are taken from (whole frames).
    python3 bench/cut_frames.py "$file" 10 "$work/piece10.mp3"
    python3 bench/cut_frames.py "$file" 1 "$work/piece1.mp3"
    piece_seconds=$(awk -v a="$(python3 bench/cut_frames.py --seconds "$work/piece10.mp3")" \
                        -v b="$(python3 bench/cut_frames.py --seconds "$work/piece1.mp3")" 'BEGIN { print a - b }')
    # The long file the CPU times are taken on: the file's frames repeated.
    seconds=$(python3 bench/cut_frames.py --seconds "$file")
    copies=$(awk -v s="$seconds" -v l="$long_seconds" 'BEGIN { n = int(l / s); if (n * s < l) n++; print n < 1 ? 1 : n }')
    python3 bench/cut_frames.py "$file" 100000 "$work/once.mp3"
    : >"$work/long.mp3"
    for _ in $(seq "$copies"); do cat "$work/once.mp3" >>"$work/long.mp3"; done
    audio=$(python3 bench/cut_frames.py --seconds "$work/long.mp3")

    printf '\nfile: %s (CPU times on %.0f s of audio)\n\n' "$file" "$audio"
    printf '%-11s %18s %16s %12s\n' decoder "M instr / audio s" "CPU s / audio s" "x mpg123"
    peers=(quaver-cmd quaver-j1 quaver-lib)
    for p in mpg123 ffmpeg; do have "$p" && peers+=("$p"); done
    [ -n "$minimp3" ] && peers+=(minimp3)
    declare -A mips=() cpu=()
    for p in "${peers[@]}"; do
        mips[$p]=$(instr_per_second "$p")
        cpu[$p]=$(cpu_seconds "$p" "$work/long.mp3")
    done
    for p in "${peers[@]}"; do
        awk -v n="$p" -v i="${mips[$p]}" -v t="${cpu[$p]}" -v a="$audio" -v m="${cpu[mpg123]:-}" \
            'BEGIN { r = (m != "" && m > 0) ? sprintf("%.2f", t / m) : "-";
                     printf "%-11s %18s %16.6f %12s\n", n, i, t / a, r }'
    done
    overhead=$(command_overhead "${mips[quaver-cmd]}" "${mips[quaver-lib]}")
    printf '\ncommand / library instructions: %s (-j 1: %s)\n' "$overhead" \
        "$(command_overhead "${mips[quaver-j1]}" "${mips[quaver-lib]}")"
    if [ "$overhead" != "-" ] && awk -v r="$overhead" 'BEGIN { exit !(r > 1.03) }'; then
        echo "FAILED: the command takes more than 3 % more instructions than the library path"
        check_failed=1
    fi
    if [ -x /usr/bin/time ]; then
        peak=$(/usr/bin/time -f %M "$quaver" decode -q -o "$work/out.wav" "$file" 2>&1 >/dev/null | tail -1)
        printf 'peak memory of quaver decode: %s KiB\n' "$peak"
    fi
    unset mips cpu
done
# Seeks in a 30-minute file made of the 128 kbit/s one's frames (SEEK=0 leaves them out).
if [ "${SEEK:-1}" != 0 ]; then
    python3 bench/cut_frames.py bench/data/bench_60s_128k_stereo.mp3 100000 "$work/once.mp3"
    : >"$work/seek.mp3"
    for _ in $(seq 30); do cat "$work/once.mp3" >>"$work/seek.mp3"; done
    echo
    "$build/bench/bench_seek" "$work/seek.mp3" "${SEEK_ROUNDS:-5}" || check_failed=1
fi
# Then the threads: one long file on 1, 2, 4, 8 and all cores, and many
# files at once beside mpg123 (PARALLEL=0 leaves them out).
if [ "${PARALLEL:-1}" != 0 ]; then
    echo
    RUNS=${PARALLEL_RUNS:-3} bash bench/parallel.sh || check_failed=1
fi
exit "${check_failed:-0}"
