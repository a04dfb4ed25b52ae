#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Opens the player and the decoder window on a virtual X display (Xvfb, the
# real xcb platform) and saves a PNG of each: player.png and decoder.png in
# build/screenshots/. The README's pictures in docs/ are replaced only on
# request, with --update-docs (or QUAVER_UPDATE_DOCS=1).
#   bash scripts/screenshots.sh [--update-docs] [FILE.mp3]
set -euo pipefail
cd "$(dirname "$0")/.."
update_docs=${QUAVER_UPDATE_DOCS:-0}
if [ "${1:-}" = "--update-docs" ]; then
  update_docs=1
  shift
fi
scripts/install-deps.sh
file=${1:-samples/sample.mp3}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j6 --target quaver_screenshots >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 800x600x24" build/release/quaver_screenshots "$file" "$out"
dest=build/screenshots
[ "$update_docs" = 1 ] && dest=docs
mkdir -p "$dest"
cp "$out/player.png" "$out/decoder.png" "$dest/"
echo "$dest/player.png $dest/decoder.png"
