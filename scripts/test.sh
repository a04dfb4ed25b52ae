#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Quaver and runs the whole test suite twice: an optimised build, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer; then the suites
# labelled tsan in a ThreadSanitizer build; it installs the optimised build
# into a temporary prefix and builds the examples against it, and builds the
# Debian packages, checks them with lintian and does the same with them; it
# tries scripts/decode.sh and the packages in a fresh Debian root; it builds
# the core alone (no Qt, ALSA or TagLib, no warning allowed) and runs its
# tests; it links the command's modules with clang's sanitizers; and it runs
# each fuzz target for a minute.
# Each step prints one line; its full output goes to build/logs/STEP.log, and
# when the step fails the output of its failed tests (or the end of its log)
# is printed with the log's path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# JOBS: how many compilers and tests run at once (default: one per core).
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
logs=build/logs
mkdir -p "$logs"
failed=()

# The sound tests play through ALSA into a private, paced virtual device.
sound_env=$(scripts/virtual-sound.sh start)
trap 'scripts/virtual-sound.sh stop' EXIT
eval "$sound_env"

# step NAME COMMAND...: runs COMMAND, logging to build/logs/NAME.log.
step() {
    local name=$1 log=$logs/$1.log start=$SECONDS
    shift
    if "$@" >"$log" 2>&1; then
        printf 'ok    %-14s %4ds  %s\n' "$name" $((SECONDS - start)) "$(step_summary "$log")"
    else
        printf 'FAIL  %-14s %4ds  %s (log: %s)\n' "$name" $((SECONDS - start)) "$(step_summary "$log")" "$log"
        step_failures "$log" | sed 's/^/    | /'
        failed+=("$name")
    fi
}

# What a failed step's log says of its failure: from a ctest log the output
# of each failed test and ctest's list of them, from any other the last 40
# lines (a build's error, a script's reason).
step_failures() {
    if grep -q '^The following tests FAILED:' "$1"; then
        awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ { shown = 1 }
             /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed / || /^ *Start +[0-9]+: / { shown = 0 }
             /^The following tests FAILED:/ { shown = 1 }
             /^Errors while running CTest/ { shown = 0 }
             shown' "$1"
    else
        tail -n 40 "$1"
    fi
}

# A ctest log's verdict ("440 tests, 0 failed"), or the last line a script
# began with "summary: ", else nothing.
step_summary() {
    sed -n -e 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\2 tests, \1 failed/p' \
        -e 's/^summary: //p' "$1" | tail -n 1
}

step release-build scripts/build.sh build/release
step release-tests ctest --test-dir build/release --output-on-failure -j"$jobs"
step install bash scripts/check-install.sh build/release
# A fresh Debian 12 root made with debootstrap from Debian's mirror (about
# two minutes): scripts/decode.sh from nothing, as a newcomer runs it, then
# scripts/package.sh in the same root, and its packages installed there
# with apt.
if [ "$(id -u)" -eq 0 ]; then
    step fresh-root env BUILD_PACKAGES=1 timeout 900 bash scripts/fresh-root.sh
elif sudo -n true 2>/dev/null; then
    step fresh-root sudo env BUILD_PACKAGES=1 timeout 900 bash scripts/fresh-root.sh
else
    echo "skip  fresh-root: debootstrap and chroot need root (or sudo)"
fi

# The core alone, as a machine without Qt, ALSA and TagLib builds it: Qt and
# ALSA are not looked for, so their parts are off by default. It is what a
# newcomer builds first (scripts/decode.sh), so a warning fails it.
step core-build scripts/build.sh build/core -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON \
    -DQUAVER_WITH_TAGLIB=OFF -DQUAVER_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
step core-tests ctest --test-dir build/core --output-on-failure -j"$jobs"

step asan-build scripts/build.sh build/asan -DQUAVER_SANITIZE=ON -DQUAVER_BUILD_BENCH=OFF
step asan-tests env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j"$jobs"

step tsan-build scripts/build.sh build/tsan -DQUAVER_SANITIZE=thread -DQUAVER_BUILD_BENCH=OFF
step tsan-tests ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L tsan

# clang links its sanitizers' runtime into programs alone: the command's
# modules, which reach it through the program, must link all the same.
clang_modules() {
    local s
    for s in address thread; do
        cmake -S . -B "build/clang-$s" -DCMAKE_CXX_COMPILER=clang++ -DQUAVER_SANITIZE=$s \
            -DQUAVER_BUILD_TESTS=OFF -DQUAVER_BUILD_BENCH=OFF >/dev/null &&
            cmake --build "build/clang-$s" -j"$jobs" --target quaver_tags || return 1
    done
}
step clang-modules clang_modules

# Each fuzz target for 60 s, side by side; any finding fails the step.
step fuzz bash scripts/fuzz.sh all 60

# The test programs' verdicts added up, as one closing line.
read -r passed failed_tests < <(cat "$logs"/*-tests.log | sed -n \
    's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\2 \1/p' |
    awk '{t += $1; f += $2} END {print t - f, f + 0}')
if [ ${#failed[@]} -ne 0 ]; then
    echo "failed steps: ${failed[*]}"
else
    echo "all steps passed"
fi
echo "tests: $passed passed, $failed_tests failed"
[ ${#failed[@]} -eq 0 ]
