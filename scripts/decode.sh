#!/usr/bin/env bash
# Builds Quaver if needed and decodes an MP3 file to a WAVE file beside it:
#   scripts/decode.sh [FILE.mp3] [more quaver decode options...]
# Without a file it decodes the bundled sample into build/sample.wav.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build/app" -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF >/dev/null
quaver="$root/build/app/quaver"
if [ $# -eq 0 ]; then
    "$quaver" info "$root/samples/sample.mp3"
    exec "$quaver" decode "$root/samples/sample.mp3" -o "$root/build/sample.wav"
fi
exec "$quaver" decode "$@"
