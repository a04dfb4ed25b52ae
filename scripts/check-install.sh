#!/usr/bin/env bash
# Installs a built tree into a temporary prefix, builds examples/ against the
# installed library twice (pkg-config and the CMake package) and checks that
# each example writes exactly the PCM that the installed `quaver decode`
# writes into its WAVE file.
#   check-install.sh [BUILD_DIR]   (default build/release, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
src=$PWD
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name quaver.pc -print -quit)
[ -n "$pc" ] || { echo "check-install: no quaver.pc was installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for f in "$prefix/bin/quaver" "$libdir/libquaver.so" "$prefix/include/quaver/quaver.h"; do
    [ -e "$f" ] || { echo "check-install: $f was not installed" >&2; exit 1; }
done
soname=$(objdump -p "$libdir/libquaver.so" | awk '$1 == "SONAME" { print $2 }')
[ -e "$libdir/$soname" ] || { echo "check-install: no $soname link" >&2; exit 1; }

echo "-- every installed header compiles on its own"
cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags quaver)
for header in quaver/quaver.h quaver/handle.h; do
    echo "#include <$header>" | cc -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -fsyntax-only -x c - ||
        { echo "check-install: $header does not compile as C99" >&2; exit 1; }
done
(cd "$prefix/include" && find quaver -name '*.h') | while read -r header; do
    echo "#include <$header>" | c++ -std=c++20 -Wall -Wextra -Werror $cflags -fsyntax-only -x c++ - ||
        { echo "check-install: $header does not compile on its own" >&2; exit 1; }
done

echo "-- examples with pkg-config"
mkdir -p "$tmp/pkgconfig"
PKG_CONFIG_PATH=$(dirname "$pc") make -s -C "$tmp/pkgconfig" -f "$src/examples/Makefile" SRCDIR="$src/examples"

echo "-- examples with find_package(Quaver)"
cmake -S examples -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/cmake" >/dev/null

export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
status=0
runs=0
for input in tests/data/l3_44k_js_128_cbr.mp3 tests/data/l3_24k_mono_48_crc.mp3 tests/data/l3_22k_js_vbr_v5.mp3; do
    "$prefix/bin/quaver" decode "$input" -o "$tmp/ref.wav" -q
    tail -c +47 "$tmp/ref.wav" > "$tmp/ref.pcm"  # the PCM behind the 46-byte header
    for dir in pkgconfig cmake; do
        for program in "$tmp/$dir"/decode_pcm "$tmp/$dir"/pull_pcm "$tmp/$dir"/handle_pcm; do
            runs=$((runs + 1))
            if ! "$program" "$input" "$tmp/out.pcm" 2>"$tmp/err.txt"; then
                echo "   FAIL $dir/$(basename "$program") $(basename "$input"): $(cat "$tmp/err.txt")" >&2
                status=1
            elif cmp -s "$tmp/ref.pcm" "$tmp/out.pcm"; then
                echo "   ok  $dir/$(basename "$program") $(basename "$input")"
            else
                echo "   FAIL $dir/$(basename "$program") $(basename "$input"): PCM differs from quaver decode" >&2
                status=1
            fi
        done
    done
done
# The handle example's float and gapless output against the command's.
for input in tests/data/l3_44k_js_128_cbr.mp3 tests/data/gapless/l3_44k_stereo_96_lavc.mp3; do
    for dir in pkgconfig cmake; do
        for flags in "--f32" "--gapless" "--f32 --gapless"; do
            runs=$((runs + 1))
            # shellcheck disable=SC2086
            "$prefix/bin/quaver" decode -q $(echo "$flags" | sed 's/--f32/--format f32/') "$input" -o "$tmp/ref.wav"
            header=46
            case $flags in *--f32*) header=58 ;; esac
            tail -c +$((header + 1)) "$tmp/ref.wav" > "$tmp/ref.pcm"
            # shellcheck disable=SC2086
            if ! "$tmp/$dir/handle_pcm" $flags "$input" "$tmp/out.pcm" 2>"$tmp/err.txt"; then
                echo "   FAIL $dir/handle_pcm $flags $(basename "$input"): $(cat "$tmp/err.txt")" >&2
                status=1
            elif cmp -s "$tmp/ref.pcm" "$tmp/out.pcm"; then
                echo "   ok  $dir/handle_pcm $flags $(basename "$input")"
            else
                echo "   FAIL $dir/handle_pcm $flags $(basename "$input"): PCM differs from quaver decode" >&2
                status=1
            fi
        done
    done
done
if [ $status -eq 0 ]; then
    echo "summary: installed; $runs example runs (pkg-config and CMake builds) match quaver decode"
fi
exit $status
