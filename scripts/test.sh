#!/usr/bin/env bash
# Sets up, builds and runs the test suites, and ends with one count over all of them:
#   plain   every test in a plain build
#   asan    every test under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan    the threaded session, window and streamed-install tests under ThreadSanitizer
#   fuzz    a short smoke run of every fuzz target (FUZZ_SECONDS each, default 10)
#   macos   the macOS cross build check, once scripts/build-macos.sh exists
#   format  every source formatted per .clang-format (scripts/format.sh --check)
#
#   scripts/test.sh              every suite, the format check first
#   scripts/test.sh tsan fuzz    only the named suites, in the order given
#
# A failing suite does not stop the others. The last line counts the passed and failed tests; a
# check that is not a ctest run (fuzz, macos, format) counts as one test, and a setup, configure
# or build that fails counts as one failure. The exit code is 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

all_suites=(plain asan tsan fuzz macos format)
default_suites=(format plain asan tsan fuzz macos)

jobs=$(nproc)
passed=0
failed=0
failed_suites=()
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
    elif [ "$status" -ne 0 ]; then
        failed=$((failed + 1))  # ctest itself failed before any count
    fi
    return "$status"
}

# A step that only prepares (setup, configure, build): counts only when it fails.
count_step() {
    if ! "$@"; then
        failed=$((failed + 1))
        return 1
    fi
}

# A check that is not a ctest run: one pass or one failure.
count_one() {
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        return 1
    fi
}

configure() {  # folder, cmake args...
    local dir=$1
    shift
    echo "== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

suite_plain() {
    count_step configure build &&
        count_step cmake --build build -j "$jobs" || return 1
    echo "== build: tests"
    count_ctest --test-dir build
}

suite_asan() {
    count_step configure build-asan -DORRIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug &&
        count_step cmake --build build-asan -j "$jobs" || return 1
    echo "== build-asan: tests"
    count_ctest --test-dir build-asan
}

suite_tsan() {
    count_step configure build-tsan -DORRIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug &&
        count_step cmake --build build-tsan -j "$jobs" --target session_tests host_tests stream_install_tests || return 1
    echo "== build-tsan: tests"
    local status=0
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/session || status=1
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/host || status=1
    # Only the streamed install's own binary is built here, out of the install tests.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/install -R '^StreamInstallTest\.' || status=1
    return "$status"
}

suite_fuzz() {
    echo "== fuzz: smoke run of every target"
    count_one bash fuzz/run.sh "${FUZZ_SECONDS:-10}"
}

suite_macos() {
    if [ ! -f scripts/build-macos.sh ]; then
        echo "== macos: skipped, no scripts/build-macos.sh"
        return 0
    fi
    echo "== macos: cross build check"
    count_one bash scripts/build-macos.sh --check
}

suite_format() {
    echo "== format: .clang-format"
    count_one bash scripts/format.sh --check
}

suites=("$@")
if [ ${#suites[@]} -eq 0 ]; then suites=("${default_suites[@]}"); fi
for s in "${suites[@]}"; do
    if ! printf '%s\n' "${all_suites[@]}" | grep -qx -- "$s"; then
        echo "unknown suite \"$s\"; the suites are: ${all_suites[*]}" >&2
        exit 2
    fi
done

if ! count_step bash scripts/setup.sh; then
    echo "== setup failed; running the suites anyway"
    failed_suites+=(setup)
fi
for s in "${suites[@]}"; do
    if ! "suite_$s"; then failed_suites+=("$s"); fi
done

echo
if [ ${#failed_suites[@]} -gt 0 ]; then echo "failed suites: ${failed_suites[*]}"; fi
echo "all suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#failed_suites[@]} -eq 0 ]
