#!/usr/bin/env bash
# Installs what building and testing Quaver needs, when it is missing:
# a C and C++20 compiler, CMake, pkg-config (for the install check), GoogleTest,
# Google Benchmark, CLI11, the ALSA library, PulseAudio with its ALSA plugin for the
# tests' virtual sound device, Qt 6 Widgets for the windows, Xvfb for their
# pictures, man-db so that `man man/quaver.1` reads the manual, and alsa-utils
# and mpg123 for the side-by-side figures of bench/play_latency.py (Debian 12
# packages).
set -euo pipefail
# The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and its sanitizer runtimes.
fuzz_packages=(clang libfuzzer-14-dev libclang-rt-14-dev)

packages=(g++ make cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libasound2-dev
          pulseaudio pulseaudio-utils libasound2-plugins qt6-base-dev xvfb xauth
          man-db alsa-utils mpg123)
missing=()
for p in "${packages[@]}" "${fuzz_packages[@]}"; do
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
