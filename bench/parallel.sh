#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Wall-time figures of the command's threads, in one run:
#   - `quaver decode -j N` of a 20-minute 128 kbit/s joint-stereo file
#     (made with lame into the build directory), N = 1, 2, 4, 8 and all
#     cores, as the speed-up over -j 1, with the check that every N wrote
#     the bytes of -j 1;
#     beside `mpg123 -w` of the same file, and the time the file system
#     takes to write the WAVE file's bytes alone (a copy of it);
#   - files per second converting 64 one-minute files with
#     `quaver decode -d DIR -j 1` and `-j 4`, beside
#     `xargs -P 4 mpg123 -w` on the same files;
#   - the peak memory of a -j 1 decode of the long file.
# Each figure is the best of $RUNS runs (for -j N taken in rounds), each
# writing a new file. The machine's load average is
# printed at the start and the end: threads only gain with free cores.
#   bench/parallel.sh
#   RUNS=5 BUILD=build/bench-release bench/parallel.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
build=$root/${BUILD:-build/bench-release}
work=$root/build/bench-parallel
mkdir -p "$work"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j6 --target quaver_cli >/dev/null
quaver=$build/quaver

# Music-like material: two tones beating, over pink noise; stereo.
make_mp3() {  # OUT SECONDS
    [ -s "$1" ] && return
    ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=color=pink:amplitude=0.2:duration=$2:sample_rate=44100" \
        -f lavfi -i "sine=frequency=220:duration=$2:sample_rate=44100" \
        -f lavfi -i "sine=frequency=331:duration=$2:sample_rate=44100" \
        -filter_complex "[0][1][2]amix=inputs=3,pan=stereo|c0=c0|c1=0.8*c0" -f wav - |
        lame --quiet -b 128 -m j - "$1"
}

best() {  # COMMAND...: best wall time in seconds
    local b=""
    for _ in $(seq "$runs"); do
        local s e t
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || (( $(echo "$t < $b" | bc -l) )); then b=$t; fi
    done
    echo "$b"
}

long=$work/long20.mp3
make_mp3 "$long" 1200
cores=$(nproc)
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== quaver decode -j N, 20-minute 128 kbit/s file ($cores cores)"
"$quaver" decode -q -j 1 "$long" -o "$work/j1.wav"
# Rounds that run every case once, so that a change of the machine's load
# falls on all of them alike; each case keeps its best time.
declare -A bestof
# Every case writes a new file: the file of the round before is removed
# first, outside the time, because truncating 211 MB of it takes the file
# system some 0.04 s, whoever opens it. `over8` is -j 8 over the file of the
# round before, for that cost.
cases=(mpg123 copy test8 1 2 4 8 "$cores" over8)
run_case() {
    case $1 in
        mpg123) mpg123 -q -w "$work/m.wav" "$long" ;;
        copy) cp "$work/j1.wav" "$work/copy.wav" ;;
        test8) "$quaver" decode -q --test -j 8 "$long" ;;
        over8) "$quaver" decode -q -j 8 "$long" -o "$work/over8.wav" ;;
        *) "$quaver" decode -q -j "$1" "$long" -o "$work/j$1.out.wav" ;;
    esac
}
for _ in $(seq "$runs"); do
    for c in "${cases[@]}"; do
        rm -f "$work/m.wav" "$work/copy.wav" "$work/j$c.out.wav"
        s=$(date +%s.%N)
        run_case "$c" >/dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "${bestof[$c]:-}" ] || (( $(echo "$t < ${bestof[$c]}" | bc -l) )); then bestof[$c]=$t; fi
    done
done
tm=${bestof[mpg123]} tc=${bestof[copy]} t8=${bestof[test8]} t1=${bestof[1]}
printf '%-8s %8s %8s %10s %s\n' jobs wall_s speedup vs_mpg123 bytes
for j in 1 2 4 8 "$cores"; do
    t=${bestof[$j]}
    same=$(cmp -s "$work/j1.wav" "$work/j$j.out.wav" && echo same || echo DIFFERENT)
    printf '%-8s %8.3f %8.2f %10.2f %s\n' "$j" "$t" "$(echo "$t1 / $t" | bc -l)" "$(echo "$tm / $t" | bc -l)" "$same"
    [ "$same" = same ] || status=1
    rm -f "$work/j$j.out.wav"
done
printf 'mpg123 -w: %.3f s; copying the WAVE file: %.3f s; -j 8 without writing (--test): %.3f s\n' "$tm" "$tc" "$t8"
printf -- '-j 8 over an existing output file: %.3f s (%.2fx)\n' "${bestof[over8]}" "$(echo "$t1 / ${bestof[over8]}" | bc -l)"
rm -f "$work/m.wav" "$work/copy.wav" "$work/over8.wav"
peak=$(/usr/bin/time -f %M "$quaver" decode -q -j 1 "$long" -o "$work/j.wav" 2>&1 >/dev/null | tail -1)
echo "peak memory of -j 1: $peak KiB"

echo "== 64 one-minute files"
one=$work/one.mp3
make_mp3 "$one" 60
mkdir -p "$work/many" "$work/out"
for i in $(seq -w 1 64); do cp -f "$one" "$work/many/f$i.mp3"; done
files=("$work"/many/*.mp3)
fps() { echo "64 / $1" | bc -l; }
tq1=$(best "$quaver" decode -q -j 1 "${files[@]}" -d "$work/out")
tq4=$(best "$quaver" decode -q -j 4 "${files[@]}" -d "$work/out")
mpg() { printf '%s\n' "${files[@]}" | xargs -P 4 -I{} sh -c 'mpg123 -q -w "$1.wav" "$1"' _ {}; rm -f "$work"/many/*.wav; }
tm4=$(best mpg)
printf '%-28s %8s %10s\n' run wall_s files_per_s
printf '%-28s %8.3f %10.1f\n' "quaver decode -d -j 1" "$tq1" "$(fps "$tq1")"
printf '%-28s %8.3f %10.1f\n' "quaver decode -d -j 4" "$tq4" "$(fps "$tq4")"
printf '%-28s %8.3f %10.1f\n' "xargs -P 4 mpg123 -w" "$tm4" "$(fps "$tm4")"
printf 'quaver -j 4 / mpg123 -P 4 files per second: %.2f\n' "$(echo "$tm4 / $tq4" | bc -l)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "${status:-0}"
