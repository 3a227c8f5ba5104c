#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer
# (a Debug build in build-asan). Slow: run it by hand, not in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-4}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNARVO_ASAN=ON
ninja -C build-asan -j"$jobs"
# Any finding fails its test. Leak suppressions are set by the window tests
# alone, for the one leak inside the system's GL driver.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd build-asan
ctest -j"$jobs" --timeout 1800 --output-on-failure
