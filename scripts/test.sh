#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite: once in a release
# build; once in a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# instrumentation, which also runs every fuzzing program for a bounded time; then the
# concurrency tests once more under ThreadSanitizer; last, one quick pass of the benchmarks.
# Build folders are reused and compiles go through ccache, so a second run only rebuilds what
# changed. KW7_FUZZ_SECONDS sets each fuzzing program's time (default 45).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

jobs="$(nproc)"
# The cache lives in the user's cache folder and is shared by every clone on this machine.
ccache --max-size=20G > /dev/null 2>&1 || true

run_suite() {
    local dir="$1"
    shift
    # Tests that open windows need an X display; Xvfb gives them one.
    xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 "$@"
}

echo "== release build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
run_suite build

# The sanitizer builds are compiled at -O1, as the sanitizers' own guides suggest: reports stay
# readable and the builds take about half the time of an optimised one.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=Sanitize "-DCMAKE_C_FLAGS_SANITIZE=-O1 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_SANITIZE=-O1 -g1 -DNDEBUG" -DKW7_BUILD_BENCH=OFF)

echo "== sanitizer and fuzzing build (clang: address, undefined, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja "${sanitizer_flags[@]}" -DKW7_SANITIZE=address,undefined -DKW7_FUZZ=ON
# Everything the suite runs except the standalone program, whose tests run in the release
# stage only (under the sanitizers its start and shutdown take longer than their time limits).
cmake --build build-asan -j"$jobs" --target kw7_tests kw7_clap_host kw7_clap_wrapper_tests kw7_fuzz_replay kw7_fuzzers
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -E '^standalone_'

echo "== fuzzing, ${KW7_FUZZ_SECONDS:-45} s per program"
bash scripts/fuzz.sh build-asan "${KW7_FUZZ_SECONDS:-45}"
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== thread sanitizer build (the concurrency tests)"
cmake -S . -B build-tsan -G Ninja "${sanitizer_flags[@]}" -DKW7_SANITIZE=thread
cmake --build build-tsan -j"$jobs" --target kw7_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" ctest --test-dir build-tsan --output-on-failure -R "EngineStress|LoopersTogetherStress|PedalInputThreads|PluginLoggerThreads|PluginStateThreads|link_in_private_network_namespace" --timeout 600
# A minute of the soak of every thread, editors included.
KW7_SOAK_SECONDS=60 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp" xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --test-dir build-tsan --output-on-failure -R '^Soak\.' --timeout 600

echo "== benchmarks build and run once (smoke)"
build/kw7_bench --benchmark_min_time=0.01 --benchmark_format=console > build/bench-smoke.txt 2>&1 || { cat build/bench-smoke.txt; exit 1; }
echo "all test stages passed"
