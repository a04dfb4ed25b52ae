#!/usr/bin/env bash
# Opens the player and the decoder window on a virtual X display (Xvfb, the
# real xcb platform) and saves a PNG of each: docs/player.png, docs/decoder.png.
#   bash scripts/screenshots.sh [FILE.mp3]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
file=${1:-samples/sample.mp3}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target quaver_screenshots >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24" build/release/quaver_screenshots "$file" "$out"
mkdir -p docs
cp "$out/player.png" "$out/decoder.png" docs/
echo "docs/player.png docs/decoder.png"
