#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of Quaver with CPack:
#   package.sh [BUILD_DIR]   (default build/package)
# leaves libquaver1, libquaver-dev, libquaver-ui1, libquaver-ui-dev and
# quaver (.deb) with their -dbgsym packages (.ddeb) in BUILD_DIR/packages,
# and checks each with lintian when it is installed (LINTIAN=0 skips that).
# Further arguments go to cmake (-DQUAVER_WITH_UI=OFF, ...).
# Built with Debian's hardening flags, for the prefix /usr.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUAVER_PACKAGE_LAYOUT=ON -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$CFLAGS $CPPFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
    -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" "${@:2}" >/dev/null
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
if [ "${LINTIAN:-1}" != 0 ] && command -v lintian >/dev/null; then
    # An error or a warning fails the run; what is left are lintian's
    # informational notes (the .comment sections, no symbols file for the
    # window library, whose symbols carry no version).
    lintian --fail-on error,warning "${debs[@]}"
fi
echo "summary: ${#debs[@]} packages in $dir/packages"
