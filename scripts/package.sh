#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of Quaver with CPack:
#   package.sh [BUILD_DIR]   (default build/package)
# leaves libquaver1, libquaver-dev, libquaver-ui1, libquaver-ui-dev, quaver
# and python3-quaver (.deb) with their -dbgsym packages (.ddeb) in BUILD_DIR/packages,
# and checks each with lintian (LINTIAN=0 skips that).
# Further arguments go to cmake. It installs what it needs first
# (scripts/install-deps.sh package) and builds every part: where the ALSA
# headers, Qt, TagLib or Python's NumPy cannot be found it stops, unless the
# part is left out on purpose (-DQUAVER_WITH_UI=OFF leaves out libquaver-ui1
# and libquaver-ui-dev, -DQUAVER_WITH_ALSA=OFF plays into capture: files
# only, -DQUAVER_WITH_TAGLIB=OFF shows no tags, -DQUAVER_WITH_PYTHON=OFF
# leaves out python3-quaver), which it then names.
# Built with Debian's hardening flags, for the prefix /usr.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
scripts/install-deps.sh package
# As dpkg-buildpackage does: the modes of what is installed and packed must
# not depend on the caller's umask (002 gives group-writable folders).
umask 022
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
# Every part is asked for; a -D...=OFF among the arguments, which come
# later, wins.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUAVER_PACKAGE_LAYOUT=ON -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF \
    -DQUAVER_WITH_ALSA=ON -DQUAVER_WITH_UI=ON -DQUAVER_WITH_TAGLIB=ON -DQUAVER_WITH_PYTHON=ON \
    -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" "${@:2}" >/dev/null ||
    { echo "package: $dir cannot be configured (a part left out on purpose needs -DQUAVER_WITH_...=OFF)" >&2; exit 1; }
for part in ALSA UI TAGLIB PYTHON; do
    if grep -q "^QUAVER_WITH_$part:BOOL=OFF$" "$dir/CMakeCache.txt"; then
        case $part in
            ALSA) echo "package: without ALSA (QUAVER_WITH_ALSA=OFF): quaver plays into capture: files only" >&2 ;;
            UI) echo "package: without the windows (QUAVER_WITH_UI=OFF): no libquaver-ui1 or libquaver-ui-dev" >&2 ;;
            TAGLIB) echo "package: without TagLib (QUAVER_WITH_TAGLIB=OFF): quaver info shows no tags" >&2 ;;
            PYTHON) echo "package: without Python (QUAVER_WITH_PYTHON=OFF): no python3-quaver" >&2 ;;
        esac
    fi
done
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB >/dev/null)
mapfile -t debs < <(find "$dir/packages" -maxdepth 1 -name '*.deb' -o -maxdepth 1 -name '*.ddeb' | sort)
[ ${#debs[@]} -gt 0 ] || { echo "package: cpack made no package" >&2; exit 1; }

# What CPack 3.25 does not do as Debian does, mended in each package:
# - a library with a triggers file (activate-noawait ldconfig) needs no
#   ldconfig calls in postinst and postrm, which CPack writes all the same;
# - a -dbgsym package lists its files under the staging folder's absolute
#   path in md5sums, and it shares the documentation of the package it
#   belongs to (usr/share/doc/PACKAGE-dbgsym -> PACKAGE), as debhelper's do.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "${debs[@]}"; do
    rm -rf "$work/unpacked"
    dpkg-deb -R "$deb" "$work/unpacked"
    package=$(dpkg-deb -f "$deb" Package)
    if [ -e "$work/unpacked/DEBIAN/triggers" ]; then
        rm -f "$work/unpacked/DEBIAN/postinst" "$work/unpacked/DEBIAN/postrm"
    fi
    if [[ $deb == *.ddeb ]]; then
        mkdir -p "$work/unpacked/usr/share/doc"
        ln -sfn "${package%-dbgsym}" "$work/unpacked/usr/share/doc/$package"
        (cd "$work/unpacked" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$work/unpacked/DEBIAN/md5sums"
    fi
    dpkg-deb --root-owner-group -Zxz -b "$work/unpacked" "$deb" >/dev/null
done
for deb in "${debs[@]}"; do echo "$deb"; done
if [ "${LINTIAN:-1}" != 0 ]; then
    # An error or a warning fails the run; what is left are lintian's
    # informational notes (the .comment sections, no symbols file for the
    # window library, whose symbols carry no version).
    lintian --fail-on error,warning "${debs[@]}"
else
    echo "package: lintian skipped (LINTIAN=0)" >&2
fi
echo "summary: ${#debs[@]} packages in $dir/packages"
