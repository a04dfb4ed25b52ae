#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the core of Quaver if needed and decodes an MP3 file to a WAVE file beside it:
#   scripts/decode.sh [FILE.mp3] [more quaver decode options...]
# Without a file it decodes the bundled sample into build/sample.wav.
# It installs only what the core needs (scripts/install-deps.sh core: a C++
# compiler, make, CMake) and builds only the command, without the
# windows, ALSA, TagLib or the tests, so that a fresh machine decodes soon.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" core
# -O2 as the default build has it, without the debug information.
cmake -S "$root" -B "$root/build/app" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUAVER_WITH_UI=OFF -DQUAVER_WITH_ALSA=OFF \
    -DQUAVER_WITH_TAGLIB=OFF -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/app" --target quaver_cli -j"$(nproc)" >/dev/null
quaver="$root/build/app/quaver"
if [ $# -eq 0 ]; then
    "$quaver" info "$root/samples/sample.mp3"
    exec "$quaver" decode "$root/samples/sample.mp3" -o "$root/build/sample.wav"
fi
exec "$quaver" decode "$@"
