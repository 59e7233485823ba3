#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: once in a release
# build; once in a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# instrumentation, which also runs every fuzzing program for a bounded time; then the
# concurrency tests once more under ThreadSanitizer; last, one quick pass of the benchmarks.
# Each stage builds only what it runs. Build folders are reused and compiles go through ccache,
# so a second run only rebuilds what changed. KW7_FUZZ_SECONDS sets each fuzzing program's time
# (default 45). Every stage's time is printed when it ends, and all of them at the end: the wall
# time and the CPU time (user and system) its commands used, which a busy machine inflates less.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_seconds=()
stage_cpu=()
stage=""
stage_start=0
run_start=$SECONDS
ticks_per_second="$(getconf CLK_TCK)"

minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# User and system CPU seconds of every command this script has run to its end so far (the
# kernel adds a finished child's own children to it): compiles, links and tests.
cpu_seconds() {
    local stat fields
    stat="$(< /proc/$$/stat)"
    read -r -a fields <<< "${stat##*) }"
    echo $(((fields[13] + fields[14]) / ticks_per_second))
}
stage_cpu_start="$(cpu_seconds)"
run_cpu_start="$stage_cpu_start"

end_stage() {
    [ -n "$stage" ] || return 0
    local took=$((SECONDS - stage_start))
    local cpu=$(($(cpu_seconds) - stage_cpu_start))
    stage_names+=("$stage")
    stage_seconds+=("$took")
    stage_cpu+=("$cpu")
    echo "== $stage: $(minutes "$took") (CPU $(minutes "$cpu"))"
    stage=""
}

begin_stage() {
    end_stage
    stage="$1"
    stage_start=$SECONDS
    stage_cpu_start="$(cpu_seconds)"
    echo "== $stage"
}

summary() {
    local status=$?
    local failed="$stage"
    end_stage
    echo "== stage times (wall, CPU)"
    for i in "${!stage_names[@]}"; do
        printf '   %-58s %9s %9s\n' "${stage_names[$i]}" "$(minutes "${stage_seconds[$i]}")" "$(minutes "${stage_cpu[$i]}")"
    done
    printf '   %-58s %9s %9s\n' "total" "$(minutes $((SECONDS - run_start)))" "$(minutes $(($(cpu_seconds) - run_cpu_start)))"
    [ "$status" -eq 0 ] || echo "== FAILED in stage: $failed"
}
trap summary EXIT

begin_stage "setup (packages)"
bash scripts/setup-deps.sh

jobs="$(nproc)"
# The cache lives in the user's cache folder and is shared by every clone on this machine.
ccache --max-size=20G > /dev/null 2>&1 || true

# Xvfb resets itself whenever its last client leaves, and a reset drops the clients that have
# just connected: with test programs starting and ending in parallel, a few in a hundred then
# cannot open the display, and one held up before it sent its first bytes dies of SIGPIPE
# (tests/x_display_keeps_starting_clients.sh). -noreset keeps one server up for the whole run.
xvfb_server="-screen 0 1920x1080x24 -noreset"

run_suite() {
    local dir="$1"
    shift
    # Tests that open windows need an X display; Xvfb gives them one.
    xvfb-run -a -s "$xvfb_server" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@"
}

# Every build compiles each target's own files in batches (cmake/Unity.cmake).
begin_stage "release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKW7_UNITY=ON
cmake --build build -j"$jobs"

begin_stage "release suite"
run_suite build

# The sanitizer builds are compiled at -O1, as the sanitizers' own guides suggest: reports stay
# readable and the builds take about half the time of an optimised one.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_C_FLAGS_SANITIZE=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -g1 -DNDEBUG" -DKW7_BUILD_BENCH=OFF -DKW7_UNITY=ON)

begin_stage "sanitizer build (clang: address, undefined, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja "${sanitizer_flags[@]}" -DKW7_SANITIZE=address,undefined -DKW7_FUZZ=ON
# Everything the suite runs except the standalone program, whose tests run in the release
# stage only (under the sanitizers its start and shutdown take longer than their time limits).
cmake --build build-asan -j"$jobs" --target kw7_tests kw7_clap_host kw7_clap_wrapper_tests kw7_fuzz_replay kw7_fuzzers

begin_stage "sanitizer suite"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -E '^standalone_'

begin_stage "fuzzing, ${KW7_FUZZ_SECONDS:-45} s per program"
bash scripts/fuzz.sh build-asan "${KW7_FUZZ_SECONDS:-45}"
unset ASAN_OPTIONS UBSAN_OPTIONS

begin_stage "thread sanitizer build (clang: the concurrency tests)"
# clang, as in the stage above: its precompiled headers make the build about twice as fast.
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja "${sanitizer_flags[@]}" -DKW7_SANITIZE=thread
# Only the test files that hold the concurrency tests and the soak (cmake/Tests.cmake).
cmake --build build-tsan -j"$jobs" --target kw7_thread_tests

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
begin_stage "thread sanitizer stage"
ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^concurrency$' --timeout 600

# A minute of the soak of every thread, editors included.
begin_stage "thread sanitizer soak"
KW7_SOAK_SECONDS=60 xvfb-run -a -s "$xvfb_server" \
    ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^soak$' --timeout 600
unset TSAN_OPTIONS

begin_stage "benchmarks, one quick pass (smoke)"
# Every benchmark runs once: a minimum time shorter than any one iteration ends each after its
# first (those that set their own iteration count keep it). Most of a benchmark's time here is
# its setup, which the framework would otherwise run again to fill a longer minimum time. Its
# figures mean nothing here, so the benchmarks are shared out by name over one program per
# core, run side by side.
mapfile -t bench_families < <(build/kw7_bench --benchmark_list_tests | sed 's|/.*||' | sort -u)
[ "${#bench_families[@]}" -gt 0 ] || { echo "no benchmarks listed"; exit 1; }
bench_pids=()
for ((part = 0; part < jobs; ++part)); do
    names=()
    for ((i = part; i < ${#bench_families[@]}; i += jobs)); do
        names+=("${bench_families[$i]}")
    done
    [ "${#names[@]}" -gt 0 ] || continue
    filter="^($(IFS='|'; echo "${names[*]}"))(/|\$)"
    build/kw7_bench --benchmark_min_time=0.000001 --benchmark_format=console "--benchmark_filter=$filter" \
        > "build/bench-smoke-$part.txt" 2>&1 &
    bench_pids+=("$!:$part")
done
bench_failed=0
for entry in "${bench_pids[@]}"; do
    wait "${entry%%:*}" || { cat "build/bench-smoke-${entry##*:}.txt"; bench_failed=1; }
done
[ "$bench_failed" -eq 0 ] || exit 1
end_stage
echo "all test stages passed"
