#!/usr/bin/env bash
# Builds Quaver and runs the whole test suite twice: an optimised build, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer; then the suites
# labelled tsan in a ThreadSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

# The sound tests play through ALSA into a private, paced virtual device.
sound_env=$(scripts/virtual-sound.sh start)
trap 'scripts/virtual-sound.sh stop' EXIT
eval "$sound_env"

echo "== optimised build"
scripts/build.sh build/release
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "== sanitizer build (address, undefined)"
scripts/build.sh build/asan -DQUAVER_SANITIZE=ON -DQUAVER_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer build (the suites labelled tsan)"
scripts/build.sh build/tsan -DQUAVER_SANITIZE=thread -DQUAVER_BUILD_BENCH=OFF
ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan
