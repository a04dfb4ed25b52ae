#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What pushed bytes cost beside a path: the instructions (callgrind) of one
# decoding of each file through quaver_open_path and through quaver_feed in
# pieces of PIECE bytes (1 by default) with a read after every piece, in
# one run, and their ratio; it fails when a ratio is above LIMIT (1.2) or
# the two decode to different PCM.
#
#   bench/feed.sh [file.mp3 ...]        (default: bench/data/bench_30s_64k_22k_mono.mp3
#                                        and bench_60s_128k_stereo.mp3)
#   PIECE=1 LIMIT=1.2 BUILD=build/release bench/feed.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
piece=${PIECE:-1}
limit=${LIMIT:-1.2}
if [ $# -gt 0 ]; then files=("$@"); else
    files=(bench/data/bench_30s_64k_22k_mono.mp3 bench/data/bench_60s_128k_stereo.mp3)
fi
cmake --build "$build" --target feed_cost quaver -j"$(nproc | awk '{print ($1 > 6 ? 6 : $1)}')" >/dev/null
tool="$build/bench/feed_cost"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
count() {  # instructions of one run, its PCM checksum in $tmp/sum
    LD_LIBRARY_PATH="$build" valgrind --tool=callgrind --callgrind-out-file="$tmp/out" "$tool" "$@" >"$tmp/sum" 2>"$tmp/log"
    sed -n 's/^summary: //p' "$tmp/out"
}
status=0
printf '%-40s %14s %14s %7s\n' file path feed ratio
for f in "${files[@]}"; do
    path=$(count path "$f"); path_sum=$(cat "$tmp/sum")
    feed=$(count feed "$piece" "$f"); feed_sum=$(cat "$tmp/sum")
    ratio=$(awk -v a="$feed" -v b="$path" 'BEGIN { printf "%.3f", a / b }')
    printf '%-40s %14s %14s %7s\n' "$(basename "$f")" "$path" "$feed" "$ratio"
    if [ "$path_sum" != "$feed_sum" ]; then echo "  the PCM differs" >&2; status=1; fi
    if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then echo "  above $limit" >&2; status=1; fi
done
exit $status
