#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory of `quaver decode` beside mpg123's, measured side by side in one
# run: /usr/bin/time's maximum resident set size of converting FILE
# (default samples/sample.mp3) to a WAVE file, RUNS times each (default 5),
# in turn, and the median of each row in KiB with its ratio to mpg123's:
#   quaver            `quaver decode FILE -o OUT.wav -q`, the command as run
#                     (more than a minute of audio: one thread per core);
#   quaver -j 1       the same on one thread, as mpg123 decodes;
#   quaver hardened   -j 1 again, built as scripts/package.sh builds the
#                     package (Debian's hardening flags: bind-now, relro, PIE);
#   pull_pcm (C)      examples/pull_pcm.c on the same libquaver.so: what any
#                     program pays for loading the library and decoding;
#   quaver static-rt  -j 1, built with QUAVER_STATIC_CXX_RUNTIME: the C++
#                     runtime linked into libquaver.so and the command instead
#                     of libstdc++.so loaded (off by default, see CMakeLists.txt);
#   pull_pcm static-rt  pull_pcm on that build's libquaver.so;
#   mpg123            `mpg123 -q -w OUT.wav FILE` (it links libmpg123.so).
# The same runs again with bench/resident_at_exit.c preloaded: the resident
# KiB at the end of each run, counted page by page. wait4()'s peak comes from
# the kernel's per-CPU counters, added up in batches: on this many-core
# machine it reads mpg123 a few hundred KiB below the pages it holds at its
# end, which a true peak cannot be.
# Then where the pages of `quaver decode -j 1` go: the resident KiB of each
# mapping while it writes into a pipe that is read slowly (/proc/PID/smaps).
#
#   bench/memory.sh [FILE]
#   RUNS=9 BUILD=build/bench-memory bench/memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
file=${1:-samples/sample.mp3}
runs=${RUNS:-5}
build=${BUILD:-build/bench-memory}
jobs=$(nproc); [ "$jobs" -gt 5 ] && jobs=5
command -v mpg123 >/dev/null || { echo "memory: mpg123 is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "memory: /usr/bin/time is not installed (Debian package time)" >&2; exit 1; }
[ -f "$file" ] || { echo "memory: no file $file" >&2; exit 1; }

# build DIR [cmake arguments]: the library, the command and pull_pcm.
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF \
        -DQUAVER_WITH_UI=OFF -DQUAVER_WITH_TAGLIB=OFF "$@" >/dev/null
    cmake --build "$dir" -j"$jobs" --target quaver_cli >/dev/null
    cc -O2 -Iinclude examples/pull_pcm.c -o "$dir/pull_pcm" -L"$dir" -lquaver -Wl,-rpath,"$PWD/$dir"
}
echo "building into $build ..."
build "$build/default"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build "$build/hardened" -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
unset DEB_BUILD_MAINT_OPTIONS
build "$build/static-rt" -DQUAVER_STATIC_CXX_RUNTIME=ON

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
labels=("quaver" "quaver -j 1" "quaver hardened" "pull_pcm (C)" "quaver static-rt" "pull_pcm static-rt" "mpg123")
commands=("$build/default/quaver decode $file -o $out/q.wav -q"
          "$build/default/quaver decode -j 1 $file -o $out/q.wav -q"
          "$build/hardened/quaver decode -j 1 $file -o $out/q.wav -q"
          "$build/default/pull_pcm $file $out/p.raw"
          "$build/static-rt/quaver decode -j 1 $file -o $out/q.wav -q"
          "$build/static-rt/pull_pcm $file $out/p.raw"
          "mpg123 -q -w $out/m.wav $file")

cc -O2 -shared -fPIC bench/resident_at_exit.c -o "$build/resident_at_exit.so"
declare -A peaks exact
for ((r = 0; r < runs; ++r)); do
    for i in "${!commands[@]}"; do
        # shellcheck disable=SC2086  # each command is a plain word list
        kib=$(/usr/bin/time -f %M ${commands[$i]} 2>&1 >/dev/null | tail -1)
        peaks[$i]="${peaks[$i]:-} $kib"
        rm -f "$out/resident"
        # shellcheck disable=SC2086
        RESIDENT_OUT="$out/resident" LD_PRELOAD="$build/resident_at_exit.so" ${commands[$i]} >/dev/null 2>&1
        exact[$i]="${exact[$i]:-} $(tail -1 "$out/resident" 2>/dev/null || echo 0)"
    done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
last=$((${#commands[@]} - 1))
table() {  # NAME-OF-ARRAY TITLE
    local -n runs_of=$1
    local reference
    reference=$(echo "${runs_of[$last]}" | median)
    echo
    echo "$2 of decoding $file, median of $runs runs each (KiB), goal <= 1.25 x mpg123 = $((reference * 125 / 100))"
    printf '%-18s %8s %8s   %s\n' row KiB "x mpg123" "all runs"
    for i in "${!commands[@]}"; do
        m=$(echo "${runs_of[$i]}" | median)
        printf '%-18s %8d %8s  %s\n' "${labels[$i]}" "$m" "$(awk -v a="$m" -v b="$reference" 'BEGIN { printf "%.2f", a / b }')" "${runs_of[$i]}"
    done
}
table peaks "peak RSS (wait4, /usr/bin/time -f %M)"
table exact "resident pages at the end, counted exactly (bench/resident_at_exit.c)"

# Where the pages go: each mapping's resident KiB while the command is blocked
# on a full pipe, about the time of its peak.
echo
echo "resident KiB by mapping, quaver decode -j 1 (default build) writing into a slow pipe"
"$build/default/quaver" decode -j 1 "$file" -o - -q | (sleep 1.5; cat >/dev/null) &
sleep 0.7
pid=$(pgrep -n -f "^$build/default/quaver decode -j 1" || true)
if [ -n "$pid" ] && [ -r "/proc/$pid/smaps" ]; then
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anonymous]" : $6; sub(".*/", "", name) }
         /^Rss:/ { rss[name] += $2; total += $2 }
         END { for (n in rss) if (rss[n] > 0) printf "%8d  %s\n", rss[n], n; printf "%8d  total\n", total }' \
        "/proc/$pid/smaps" | sort -n
else
    echo "(the decode ended before it could be looked at)"
fi
wait
