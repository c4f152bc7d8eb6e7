#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a plain build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded session and window tests under ThreadSanitizer, and a
# short smoke run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
passed=0
failed=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT

# Runs ctest with the given arguments and adds its counts to the totals.
count_ctest() {
    local status=0
    ctest --output-on-failure -j "$jobs" "$@" | tee "$summary" || status=$?
    local line total bad
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$summary" | tail -1 || true)
    if [ -n "$line" ]; then
        bad=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* tests failed out of ([0-9]+).*/\1/' <<<"$line")
        passed=$((passed + total - bad))
        failed=$((failed + bad))
    fi
    return "$status"
}

build_tree() {  # folder, cmake args...
    local dir=$1; shift
    echo "== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

build_tree build
cmake --build build -j "$jobs"
echo "== build: tests"
count_ctest --test-dir build

build_tree build-asan -DORRIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
echo "== build-asan: tests"
count_ctest --test-dir build-asan

# The threaded parts (the window session and the window host) once more under ThreadSanitizer.
build_tree build-tsan -DORRIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
cmake --build build-tsan -j "$jobs" --target session_tests host_tests
echo "== build-tsan: tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
count_ctest --test-dir build-tsan/tests/session
count_ctest --test-dir build-tsan/tests/host
unset TSAN_OPTIONS

echo "== fuzz: smoke run of every target"
bash fuzz/run.sh "${FUZZ_SECONDS:-10}"

echo
echo "all suites: $passed passed, $failed failed"
