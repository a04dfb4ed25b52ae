#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building Quaver needs, when it is missing (Debian 12 packages):
#   install-deps.sh core   the core library and `quaver info|decode|pcm` (and
#                          `quaver play --device capture:`): a C++20 compiler,
#                          make and CMake (g++ make cmake)
#   install-deps.sh [all]  everything scripts/test.sh builds and runs besides:
#                          the ALSA headers, Qt 6 Widgets, TagLib, libsoxr
#                          (the rate conversion); GoogleTest,
#                          Google Benchmark and pkg-config for the tests;
#                          PulseAudio with its ALSA plugin for the tests'
#                          virtual sound device, Xvfb for the window pictures;
#                          clang with libFuzzer for the fuzz targets; dpkg-dev,
#                          file and lintian for the Debian packages; man-db so
#                          that `man man/quaver.1` reads the manual; alsa-utils
#                          and mpg123 for bench/play_latency.py's figures,
#                          libmpg123-dev for bench_seek's yardstick;
#                          sox and ffmpeg (ffprobe), which the tests use to
#                          read the 24- and 32-bit WAVE files back;
#                          debootstrap for scripts/fresh-root.sh, Python 3
#                          with NumPy for the Python package, pytest,
#                          python-soundfile (libsndfile, which reads MP3) and
#                          Dask with distributed for its tests
#   install-deps.sh package  what scripts/package.sh needs: the core's
#                          packages, the ALSA headers, Qt 6 Widgets, TagLib,
#                          libsoxr, dpkg-dev, file, lintian, and python3 with
#                          NumPy
set -euo pipefail
level=${1:-all}
core_packages=(g++ make cmake)
package_packages=(libasound2-dev qt6-base-dev libtag1-dev libsoxr-dev dpkg-dev file lintian python3 python3-numpy)
case $level in
    core) packages=("${core_packages[@]}") ;;
    package) packages=("${core_packages[@]}" "${package_packages[@]}") ;;
    all)
        packages=("${core_packages[@]}" "${package_packages[@]}" pkg-config libgtest-dev libgmock-dev
                  libbenchmark-dev pulseaudio pulseaudio-utils libasound2-plugins xvfb xauth
                  clang libfuzzer-14-dev libclang-rt-14-dev
                  man-db alsa-utils mpg123 libmpg123-dev sox ffmpeg debootstrap
                  python3 python3-numpy python3-pytest python3-soundfile python3-dask python3-distributed
                  id3v2 python3-mutagen lame)
        ;;
    *) echo "usage: install-deps.sh [core|package|all]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "error: missing packages (${missing[*]}) and no root rights to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
