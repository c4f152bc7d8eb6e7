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
# A failing suite does not stop the others. The last lines say how long each suite took (its
# build and its tests apart) and count the passed and failed tests; a check that is not a ctest
# run (fuzz, macos, format) counts as one test, and a setup, configure or build that fails counts
# as one failure. The exit code is 1 when anything failed.
#
# Most tests wait (on servers, child processes, a game's first half second) more than they
# compute, so ctest runs more of them at once than there are processors (ORRIN_TEST_JOBS, default
# three per processor). When the macos suite is asked for, the macOS libraries and programs it
# needs are built from the start, in the background at the lowest priority, so that they use the
# time the other suites leave the processors idle; the macos suite waits for them, and their log
# is printed when they fail. ccache is used when it is installed (its cache in ~/.cache/ccache unless CCACHE_DIR
# says otherwise), and the mold linker when it is.
set -uo pipefail
cd "$(dirname "$0")/.."

all_suites=(plain asan tsan fuzz macos format)
default_suites=(format plain asan tsan fuzz macos)

jobs=$(nproc)
test_jobs=${ORRIN_TEST_JOBS:-$((3 * jobs))}
passed=0
failed=0
failed_suites=()
times=()  # one line per suite: how long it took
summary=$(mktemp)
background_log=$(mktemp)
background_time=$(mktemp)
background_pid=
trap 'rm -f "$summary" "$background_log" "$background_time"' EXIT
run_start=$SECONDS

took() { printf '%d min %02d s' $(($1 / 60)) $(($1 % 60)); }

# Runs ctest with the given arguments and adds its counts to the totals.
count_ctest() {
    local status=0
    ctest --output-on-failure -j "$test_jobs" "$@" | tee "$summary" || status=$?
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

# Compiler cache and linker, when present; neither is needed. Debug information is kept to line
# tables (-g1): enough for the sanitizers' and a crash's stack traces, and it takes a third off
# compiling a test file.
build_tools=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
if command -v ccache >/dev/null; then
    export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
    build_tools+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if command -v mold >/dev/null; then
    build_tools+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold)
fi

configure() {  # folder, cmake args...
    local dir=$1
    shift
    echo "== $dir: configure and build"
    cmake -S . -B "$dir" -G Ninja "${build_tools[@]}" "$@" >/dev/null
}

# A suite of a build and its ctest runs: build_and_test name folder "cmake args" "build args"
# test-function. Adds "name: build T, tests T" to the times.
build_and_test() {
    local name=$1 dir=$2 config=$3 targets=$4 tests=$5 t=$SECONDS status=0
    # shellcheck disable=SC2086  # the arguments are lists
    count_step configure "$dir" $config &&
        count_step cmake --build "$dir" -j "$jobs" $targets || status=1
    local built=$SECONDS
    if [ "$status" -eq 0 ]; then
        echo "== $dir: tests"
        "$tests" || status=1
        times+=("$name: build $(took $((built - t))), tests $(took $((SECONDS - built)))")
    else
        times+=("$name: build $(took $((built - t))) (failed), no tests")
    fi
    return "$status"
}

suite_plain() {
    build_and_test plain build "" "" tests_plain
}
tests_plain() { count_ctest --test-dir build; }

suite_asan() {
    build_and_test asan build-asan "-DORRIN_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug" "" tests_asan
}
tests_asan() { count_ctest --test-dir build-asan; }

suite_tsan() {
    build_and_test tsan build-tsan "-DORRIN_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug" \
        "--target session_tests host_tests stream_install_tests" tests_tsan
}
tests_tsan() {
    local status=0
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/session || status=1
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/host || status=1
    # Only the streamed install's own binary is built here, out of the install tests.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" count_ctest --test-dir build-tsan/tests/install -R '^StreamInstallTest\.' || status=1
    return "$status"
}

suite_fuzz() {
    echo "== fuzz: smoke run of every target"
    local t=$SECONDS status=0
    count_one bash fuzz/run.sh "${FUZZ_SECONDS:-10}" || status=1
    times+=("fuzz: build and runs $(took $((SECONDS - t)))")
    return "$status"
}

# The macOS libraries and both processors' programs, built in the background at the lowest
# priority (for the processors and the disk); the macos suite then only packs and checks. Their
# time goes to background_time once they are done.
start_macos_programs() {
    echo "== macos: building the libraries and programs in the background (log printed if it fails)"
    (
        t=$SECONDS
        export ORRIN_MACOS_JOBS=$jobs
        nice -n 19 ionice -c 2 -n 7 bash scripts/build-macos.sh --programs
        status=$?
        echo "$((SECONDS - t))" >"$background_time"
        exit "$status"
    ) >"$background_log" 2>&1 </dev/null &
    background_pid=$!
}

suite_macos() {
    if [ ! -f scripts/build-macos.sh ]; then
        echo "== macos: skipped, no scripts/build-macos.sh"
        return 0
    fi
    local t=$SECONDS libraries=""
    if [ -n "$background_pid" ]; then
        echo "== macos: waiting for the libraries and programs"
        if wait "$background_pid"; then
            echo "== macos: libraries and programs ready"
        else
            # The build below tries again in the foreground and reports what fails.
            echo "== macos: building in the background failed; its log:"
            cat "$background_log"
        fi
        background_pid=
        libraries="libraries and programs $(took "$(cat "$background_time" 2>/dev/null || echo 0)") in the background (waited $(took $((SECONDS - t)))), "
    fi
    local built=$SECONDS status=0
    echo "== macos: cross build check"
    count_one bash scripts/build-macos.sh --check || status=1
    times+=("macos: ${libraries}packing and check $(took $((SECONDS - built)))")
    return "$status"
}

suite_format() {
    echo "== format: .clang-format"
    local t=$SECONDS status=0
    count_one bash scripts/format.sh --check || status=1
    times+=("format: $(took $((SECONDS - t)))")
    return "$status"
}

suites=("$@")
if [ ${#suites[@]} -eq 0 ]; then suites=("${default_suites[@]}"); fi
for s in "${suites[@]}"; do
    if ! printf '%s\n' "${all_suites[@]}" | grep -qx -- "$s"; then
        echo "unknown suite \"$s\"; the suites are: ${all_suites[*]}" >&2
        exit 2
    fi
done

t=$SECONDS
if ! count_step bash scripts/setup.sh; then
    echo "== setup failed; running the suites anyway"
    failed_suites+=(setup)
fi
times+=("setup: $(took $((SECONDS - t)))")
if printf '%s\n' "${suites[@]}" | grep -qx macos && [ -f scripts/build-macos.sh ]; then
    start_macos_programs
fi
for s in "${suites[@]}"; do
    if ! "suite_$s"; then failed_suites+=("$s"); fi
done
if [ -n "$background_pid" ]; then wait "$background_pid"; fi

echo
printf '%s\n' "${times[@]}"
echo "whole run: $(took $((SECONDS - run_start)))"
if [ ${#failed_suites[@]} -gt 0 ]; then echo "failed suites: ${failed_suites[*]}"; fi
echo "all suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ ${#failed_suites[@]} -eq 0 ]
