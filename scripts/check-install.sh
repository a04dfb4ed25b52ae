#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a built tree into a temporary prefix, builds examples/ against the
# installed library twice (pkg-config and the CMake package) and checks that
# each example writes exactly the PCM that the installed `quaver decode`
# writes into its WAVE file. Then it does the same with the Debian packages:
# it builds them (scripts/package.sh, lintian included), installs them with
# dpkg into an empty root and runs the installed command and the examples
# built against the installed files.
#   check-install.sh [BUILD_DIR [PACKAGE_BUILD_DIR]]
#   (default build/release, already built, and build/package; PACKAGES=0
#   leaves the packages out)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
package_build=${2:-build/package}
src=$PWD
case $package_build in /*) ;; *) package_build=$src/$package_build ;; esac
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
runs=0

# check_tree LABEL PREFIX: the installed files under PREFIX, their headers,
# and the examples built against them, run against the installed command.
check_tree() {
    local label=$1 prefix=$2 pc libdir soname cflags work=$tmp/$1
    pc=$(find "$prefix" -name quaver.pc -print -quit)
    [ -n "$pc" ] || { echo "check-install: $label: no quaver.pc was installed" >&2; return 1; }
    libdir=$(dirname "$(dirname "$pc")")
    for f in "$prefix/bin/quaver" "$libdir/libquaver.so" "$prefix/include/quaver/quaver.h"; do
        [ -e "$f" ] || { echo "check-install: $label: $f was not installed" >&2; return 1; }
    done
    soname=$(objdump -p "$libdir/libquaver.so" | awk '$1 == "SONAME" { print $2 }')
    [ -e "$libdir/$soname" ] || { echo "check-install: $label: no $soname link" >&2; return 1; }

    echo "-- $label: every installed header compiles on its own"
    cflags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags quaver)
    for header in quaver/quaver.h quaver/handle.h; do
        echo "#include <$header>" | cc -std=c99 -Wall -Wextra -Wpedantic -Werror $cflags -fsyntax-only -x c - ||
            { echo "check-install: $label: $header does not compile as C99" >&2; return 1; }
    done
    (cd "$prefix/include" && find quaver -name '*.h') | while read -r header; do
        echo "#include <$header>" | c++ -std=c++20 -Wall -Wextra -Werror $cflags -fsyntax-only -x c++ - ||
            { echo "check-install: $label: $header does not compile on its own" >&2; exit 1; }
    done

    # A host's include path gets the include root alone: the headers reach
    # each other as quaver/..., and their bare names (export.h, platform/)
    # stay off it.
    echo "-- $label: only the include root is on the include path"
    local bare targets
    for bare in export.h decoder.h platform/file.h stream/args.h; do
        if echo "#include <$bare>" | c++ -std=c++20 $cflags -fsyntax-only -x c++ - 2>/dev/null; then
            echo "check-install: $label: <$bare> is found through pkg-config --cflags ($cflags)" >&2
            return 1
        fi
    done
    targets=$(find "$prefix" -name QuaverTargets.cmake -print -quit)
    if grep 'INTERFACE_INCLUDE_DIRECTORIES' "$targets" | grep -q 'include/quaver'; then
        echo "check-install: $label: find_package(Quaver) puts include/quaver on the path" >&2
        return 1
    fi

    echo "-- $label: examples with pkg-config"
    mkdir -p "$work/pkgconfig"
    PKG_CONFIG_PATH=$(dirname "$pc") make -s -C "$work/pkgconfig" -f "$src/examples/Makefile" SRCDIR="$src/examples"

    echo "-- $label: examples with find_package(Quaver)"
    cmake -S examples -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/cmake" >/dev/null

    # The installed library finds its tag module at its installed place.
    if [ -n "$(find "$prefix" -name quaver-tags.so -print -quit)" ]; then
        if LD_LIBRARY_PATH=$libdir "$prefix/bin/quaver" info --json tests/data/tags/id3v23.mp3 |
            grep -q '"tags":{"kinds":\["ID3v2.3"\]'; then
            echo "   ok  $label quaver info shows the tags"
        else
            echo "   FAIL $label quaver info shows no tags" >&2
            status=1
        fi
    fi

    # The installed command and its window module run on the installed
    # libraries: nothing of the build tree, no copy of the decoder of their own.
    local binary
    for binary in "$prefix/bin/quaver" $(find "$prefix" -name quaver-windows.so); do
        if LD_LIBRARY_PATH=$libdir ldd "$binary" | grep -q "libquaver.so.1 => $libdir/libquaver.so.1 " &&
            ! LD_LIBRARY_PATH=$libdir ldd "$binary" | grep -q "$src/build"; then
            echo "   ok  $label $(basename "$binary") runs on $libdir/libquaver.so.1"
        else
            echo "   FAIL $label $(basename "$binary") does not run on the installed libquaver.so.1" >&2
            status=1
        fi
    done

    local input dir program
    for input in tests/data/l3_44k_js_128_cbr.mp3 tests/data/l3_24k_mono_48_crc.mp3 tests/data/l3_22k_js_vbr_v5.mp3; do
        LD_LIBRARY_PATH=$libdir "$prefix/bin/quaver" decode "$input" -o "$work/ref.wav" -q
        tail -c +47 "$work/ref.wav" > "$work/ref.pcm"  # the PCM behind the 46-byte header
        for dir in pkgconfig cmake; do
            for program in "$work/$dir"/decode_pcm "$work/$dir"/pull_pcm "$work/$dir"/handle_pcm; do
                runs=$((runs + 1))
                # Each finds the installed library: the loader is told where, and
                # nothing may come from the build tree.
                if ! LD_LIBRARY_PATH=$libdir "$program" "$input" "$work/out.pcm" 2>"$work/err.txt"; then
                    echo "   FAIL $label $dir/$(basename "$program") $(basename "$input"): $(cat "$work/err.txt")" >&2
                    status=1
                elif cmp -s "$work/ref.pcm" "$work/out.pcm"; then
                    echo "   ok  $label $dir/$(basename "$program") $(basename "$input")"
                else
                    echo "   FAIL $label $dir/$(basename "$program") $(basename "$input"): PCM differs from quaver decode" >&2
                    status=1
                fi
                if LD_LIBRARY_PATH=$libdir ldd "$program" | grep -q "$src/build"; then
                    echo "   FAIL $label $dir/$(basename "$program") loads a library of the build tree" >&2
                    status=1
                fi
            done
        done
    done

    # The handle example's float and gapless output against the command's.
    local flags header
    for input in tests/data/l3_44k_js_128_cbr.mp3 tests/data/gapless/l3_44k_stereo_96_lavc.mp3; do
        for flags in "--f32" "--gapless" "--f32 --gapless"; do
            # shellcheck disable=SC2086
            LD_LIBRARY_PATH=$libdir "$prefix/bin/quaver" decode -q ${flags/--f32/--format f32} "$input" -o "$work/ref.wav"
            header=46
            case $flags in *--f32*) header=58 ;; esac  # a float file's header holds a fact chunk
            tail -c +$((header + 1)) "$work/ref.wav" > "$work/ref.pcm"
            for dir in pkgconfig cmake; do
                runs=$((runs + 1))
                # shellcheck disable=SC2086
                if ! LD_LIBRARY_PATH=$libdir "$work/$dir/handle_pcm" $flags "$input" "$work/out.pcm" 2>"$work/err.txt"; then
                    echo "   FAIL $label $dir/handle_pcm $flags $(basename "$input"): $(cat "$work/err.txt")" >&2
                    status=1
                elif cmp -s "$work/ref.pcm" "$work/out.pcm"; then
                    echo "   ok  $label $dir/handle_pcm $flags $(basename "$input")"
                else
                    echo "   FAIL $label $dir/handle_pcm $flags $(basename "$input"): PCM differs from quaver decode" >&2
                    status=1
                fi
            done
        done
    done
    # Files of two sampling rates joined: the handle example writes the first
    # format, as quaver pcm does, says where it changes and fails.
    cat tests/data/l3_44k_js_128_cbr.mp3 tests/data/l3_22k_js_vbr_v5.mp3 > "$work/joined.mp3"
    LD_LIBRARY_PATH=$libdir "$prefix/bin/quaver" pcm "$work/joined.mp3" > "$work/ref.pcm" 2>/dev/null || true
    for dir in pkgconfig cmake; do
        runs=$((runs + 1))
        if LD_LIBRARY_PATH=$libdir "$work/$dir/handle_pcm" "$work/joined.mp3" "$work/out.pcm" 2>"$work/err.txt"; then
            echo "   FAIL $label $dir/handle_pcm joined.mp3: a change of format passed for success" >&2
            status=1
        elif ! grep -q "changes to 22050 Hz" "$work/err.txt" || ! cmp -s "$work/ref.pcm" "$work/out.pcm"; then
            echo "   FAIL $label $dir/handle_pcm joined.mp3: $(cat "$work/err.txt")" >&2
            status=1
        else
            echo "   ok  $label $dir/handle_pcm joined.mp3"
        fi
    done
    check_python "$label" "$prefix" "$work"
}

# check_python LABEL PREFIX WORK: the installed Python package, when there is
# one, imports with Debian's interpreter and finds the installed library by
# itself (no loader path given), and its samples are the installed command's.
check_python() {
    local label=$1 prefix=$2 work=$3 package input
    package=$(find "$prefix" -path '*/quaver/_install.py' -print -quit)
    [ -n "$package" ] || return 0
    for input in tests/data/l3_44k_js_128_cbr.mp3 tests/data/l3_24k_mono_48_crc.mp3; do
        LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libquaver.so.1 -print -quit)") \
            "$prefix/bin/quaver" pcm "$input" >"$work/ref.pcm" 2>/dev/null
        if env -u QUAVER_LIBRARY PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$(dirname "$(dirname "$package")")" /usr/bin/python3 -c '
import sys, quaver
assert quaver._lib.lib._name.startswith(sys.argv[3]), quaver._lib.lib._name
data, _ = quaver.read(sys.argv[1], dtype="int16", gapless=False)
sys.exit(data.tobytes() != open(sys.argv[2], "rb").read())' "$input" "$work/ref.pcm" "$prefix" 2>"$work/err.txt"; then
            echo "   ok  $label python3 quaver.read $(basename "$input")"
        else
            echo "   FAIL $label python3 quaver.read $(basename "$input"): $(cat "$work/err.txt")" >&2
            status=1
        fi
    done
    # The installed library finds its tag module for the package too.
    if [ -n "$(find "$prefix" -name quaver-tags.so -print -quit)" ]; then
        if env -u QUAVER_LIBRARY PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$(dirname "$(dirname "$package")")" \
            /usr/bin/python3 -c '
import sys, quaver
t = quaver.info(sys.argv[1]).tags
sys.exit(t is None or t.title != "Three Title" or len(t.cover) != 69)' tests/data/tags/id3v23.mp3 \
            2>"$work/err.txt"; then
            echo "   ok  $label python3 quaver.info tags"
        else
            echo "   FAIL $label python3 quaver.info gives no tags: $(cat "$work/err.txt")" >&2
            status=1
        fi
    fi
}

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
check_tree prefix "$tmp/prefix"

packages=0
if [ "${PACKAGES:-1}" != 0 ]; then
    echo "-- the Debian packages"
    # A part that cannot be built stops package.sh, unless it is left out on
    # purpose.
    if bash scripts/package.sh "$tmp/reduced" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$tmp/reduced.log" 2>&1 ||
        ! grep -q "package: $tmp/reduced cannot be configured" "$tmp/reduced.log"; then
        cat "$tmp/reduced.log" >&2
        echo "check-install: package.sh built packages without the windows that nobody left out" >&2
        exit 1
    fi
    echo "   ok  package.sh refuses to leave out a part it cannot build"
    # Built from the files as a release tarball of `git archive` holds them
    # (group-writable, 0664) and with a umask of 002, as a desktop user's:
    # neither may reach the packages' modes, which lintian checks. The copy
    # keeps the files' times, so that the build in $package_build stays
    # incremental.
    source_copy=$package_build-source
    rm -rf "$source_copy"
    if [ -f "$package_build/CMakeCache.txt" ] &&
        ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$source_copy" "$package_build/CMakeCache.txt"; then
        rm -rf "$package_build"  # configured from another tree
    fi
    mkdir -p "$source_copy"
    git ls-files -z --cached --others --exclude-standard |
        (while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done) |
        tar --null -T - --mode=g+w -cf - | tar -xf - -C "$source_copy"
    (umask 002 && bash "$source_copy/scripts/package.sh" "$package_build") >"$tmp/package.log" 2>&1 ||
        { cat "$tmp/package.log" >&2; echo "check-install: the packages cannot be built" >&2; exit 1; }
    # CMake and CPack have nothing to warn of.
    if grep -q 'CMake Warning' "$tmp/package.log"; then
        cat "$tmp/package.log" >&2
        echo "check-install: package.sh meets CMake warnings" >&2
        exit 1
    fi
    mapfile -t debs < <(find "$package_build/packages" -maxdepth 1 -name '*.deb' | sort)
    packages=${#debs[@]}
    for p in libquaver1 libquaver-dev quaver $(grep -q '^QUAVER_WITH_PYTHON:BOOL=ON' "$build/CMakeCache.txt" && echo python3-quaver); do
        compgen -G "$package_build/packages/${p}_*.deb" >/dev/null || { echo "check-install: no $p package" >&2; exit 1; }
    done
    # An empty root with a dpkg database: the packages' dependencies (libc6,
    # Qt, ...) are this machine's, so dpkg is told not to look for them there.
    root=$tmp/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    dpkg --root="$root" --force-depends --force-script-chrootless -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1 ||
        { cat "$tmp/dpkg.log" >&2; echo "check-install: dpkg cannot install the packages" >&2; exit 1; }
    dpkg --root="$root" -l | awk '$1 == "ii" { print "   installed " $2 " " $3 }'
    [ "$(dpkg --root="$root" -l | awk '$1 == "ii"' | wc -l)" -eq "$packages" ] ||
        { echo "check-install: not every package is installed" >&2; exit 1; }
    check_tree packages "$root/usr"
    # Everything the packages hold is stripped, its debug information in the -dbgsym packages.
    while read -r f; do
        if file -b "$f" | grep -q 'ELF.*not stripped'; then
            echo "   FAIL $f is not stripped" >&2
            status=1
        fi
    done < <(find "$root/usr" -type f \( -name '*.so*' -o -path '*/bin/*' \))
fi

if [ $status -eq 0 ]; then
    echo "summary: installed; $packages packages; $runs example runs (pkg-config and CMake builds) match quaver decode"
fi
exit $status
