#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded session and window tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)

run_suite() {  # name, extra cmake args..., then -- ctest args
    local dir=$1; shift
    local cmake_args=() ctest_args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    ctest_args=("$@")
    echo "== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== $dir: tests"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_args[@]}"
}

run_suite build
run_suite build-asan -DORRIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug

# The threaded parts (the window session and the window host) once more under ThreadSanitizer.
echo "== build-tsan: configure and build"
cmake -S . -B build-tsan -G Ninja -DORRIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j "$jobs" --target session_tests host_tests
echo "== build-tsan: tests"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan/tests/session --output-on-failure -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan/tests/host --output-on-failure -j "$jobs"
