#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Rewrites tests/data/pcm_hashes.txt, the SHA-256 digests of the PCM that the
# accuracy tests decode, after a change that is meant to alter decoded output.
# Run it on a fresh build of the change, then commit the new file on its own
# with the accuracy figures of the same run.
#
#   tools/update_pcm_hashes.sh [build dir]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
for t in test_layer3 test_engine; do
    if [ ! -x "$build/tests/$t" ]; then
        echo "error: $build/tests/$t not built (cmake --build $build)" >&2
        exit 1
    fi
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
QUAVER_PCM_HASHES_WRITE=$out "$build/tests/test_layer3" --gtest_filter='*Accuracy*' >/dev/null || true
QUAVER_PCM_HASHES_WRITE=$out "$build/tests/test_engine" --gtest_filter='*WaveConversionAccuracy*' >/dev/null || true
if [ ! -s "$out" ]; then
    echo "error: the tests recorded no digests" >&2
    exit 1
fi
sort -k2 "$out" >tests/data/pcm_hashes.txt
echo "$(wc -l <tests/data/pcm_hashes.txt) digests written to tests/data/pcm_hashes.txt"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then git --no-pager diff --stat -- tests/data/pcm_hashes.txt; fi
