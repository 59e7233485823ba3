#!/usr/bin/env bash
# Runs the suites again and again on a few cores with busy loops beside them, to show that no
# test depends on how idle the machine is: the release suite, the sanitizer suite, and the
# ThreadSanitizer stage with its soak. Counts runs and failures, keeps the log of every failed
# run and names the failed tests. Not part of scripts/test.sh; run it after that script, whose
# build folders (build/, build-asan/, build-tsan/) it uses and brings up to date.
#
#   bash scripts/stress.sh [--release N] [--sanitizer N] [--tsan N] [--cores LIST] [--busy N]
#                          [--soak-seconds S] [--logs DIR]
#
#   --release N       release suite runs (default 10)
#   --sanitizer N     AddressSanitizer/UndefinedBehaviorSanitizer suite runs (default 5)
#   --tsan N          ThreadSanitizer stage runs, each with its soak (default 5)
#   --cores LIST      cores the runs and the busy loops are pinned to, as taskset takes them
#                     (default 0,1)
#   --busy N          busy loops beside the runs on those cores (default 4)
#   --soak-seconds S  the soak's length in each ThreadSanitizer run (default 60)
#   --logs DIR        where failed runs' logs go (default stress-logs/<date-time>)
# Exits non-zero when any run failed.
set -uo pipefail
cd "$(dirname "$0")/.."

release_runs=10
sanitizer_runs=5
tsan_runs=5
cores="0,1"
busy=4
soak_seconds=60
logs="stress-logs/$(date +%Y%m%d-%H%M%S)"

usage() { sed -n '2,/^# Exits/p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --release) release_runs="$2"; shift 2 ;;
        --sanitizer) sanitizer_runs="$2"; shift 2 ;;
        --tsan) tsan_runs="$2"; shift 2 ;;
        --cores) cores="$2"; shift 2 ;;
        --busy) busy="$2"; shift 2 ;;
        --soak-seconds) soak_seconds="$2"; shift 2 ;;
        --logs) logs="$2"; shift 2 ;;
        -h|--help) usage 0 ;;
        *) echo "unknown option: $1"; usage 1 ;;
    esac
done
for n in "$release_runs" "$sanitizer_runs" "$tsan_runs" "$busy" "$soak_seconds"; do
    [[ "$n" =~ ^[0-9]+$ ]] || { echo "not a count: $n"; exit 1; }
done
jobs="$(taskset -c "$cores" nproc)" || { echo "not a core list: $cores"; exit 1; }
mkdir -p "$logs"
logs="$(cd "$logs" && pwd)"

pin() { taskset -c "$cores" "$@"; }
# Tests that open windows need an X display; Xvfb gives them one, kept up for the whole run
# (-noreset: a resetting server drops the clients that connect meanwhile, see scripts/test.sh).
xvfb=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

busy_pids=()
stop_busy() {
    for pid in "${busy_pids[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${busy_pids[@]}"; do wait "$pid" 2> /dev/null; done
    busy_pids=()
}
trap 'stop_busy' EXIT
trap 'exit 130' INT TERM

# Brings a build folder up to date with the targets a kind of run needs.
build() {
    local dir="$1"
    shift
    [ -f "$dir/build.ninja" ] || { echo "$dir is not built: run bash scripts/test.sh first"; exit 1; }
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    cmake --build "$dir" -j"$jobs" "${targets[@]}" > "$logs/build-$(basename "$dir").log" 2>&1 \
        || { echo "building $dir failed: $logs/build-$(basename "$dir").log"; exit 1; }
}

release_run() {
    pin "${xvfb[@]}" ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
}

sanitizer_run() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        pin "${xvfb[@]}" ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -E '^standalone_'
}

tsan_run() {
    local status=0
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
    pin ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^concurrency$' --timeout 600 || status=1
    KW7_SOAK_SECONDS="$soak_seconds" pin "${xvfb[@]}" \
        ctest --test-dir build-tsan --output-on-failure --no-tests=error -L '^soak$' --timeout 600 || status=1
    unset TSAN_OPTIONS
    return $status
}

declare -A runs failures seconds
failed_tests=()

# stress <kind> <count>: runs <kind>_run <count> times with the busy loops beside it.
stress() {
    local kind="$1" count="$2" i start took log
    runs[$kind]=0 failures[$kind]=0 seconds[$kind]=0
    [ "$count" -gt 0 ] || return 0
    for ((i = 1; i <= count; i++)); do
        for ((b = 0; b < busy; b++)); do
            taskset -c "$cores" sh -c 'while :; do :; done' &
            busy_pids+=($!)
        done
        log="$logs/$kind-$i.log"
        start=$SECONDS
        if "${kind}_run" > "$log" 2>&1; then
            took=$((SECONDS - start))
            echo "$kind run $i/$count: passed in $((took / 60))m$((took % 60))s"
            rm -f "$log"
        else
            took=$((SECONDS - start))
            failures[$kind]=$((failures[$kind] + 1))
            echo "$kind run $i/$count: FAILED in $((took / 60))m$((took % 60))s, log kept: $log"
            # ctest's closing list of what failed, one line each.
            while IFS= read -r line; do
                echo "    $line"
                failed_tests+=("$kind: $line")
            done < <(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' | sed 's/^[[:space:]]*//')
        fi
        stop_busy
        runs[$kind]=$((runs[$kind] + 1))
        seconds[$kind]=$((seconds[$kind] + took))
    done
}

echo "stress: cores $cores ($jobs), $busy busy loops beside each run, failed runs' logs in $logs"
[ "$release_runs" -gt 0 ] && build build
[ "$sanitizer_runs" -gt 0 ] && build build-asan kw7_tests kw7_clap_host kw7_clap_wrapper_tests kw7_fuzz_replay
[ "$tsan_runs" -gt 0 ] && build build-tsan kw7_thread_tests

stress release "$release_runs"
stress sanitizer "$sanitizer_runs"
stress tsan "$tsan_runs"

echo "== stress summary (cores $cores, $busy busy loops)"
total_failures=0
for kind in release sanitizer tsan; do
    [ "${runs[$kind]}" -gt 0 ] || continue
    average=$((seconds[$kind] / runs[$kind]))
    echo "   $kind: ${runs[$kind]} runs, ${failures[$kind]} failed, $((average / 60))m$((average % 60))s a run"
    total_failures=$((total_failures + failures[$kind]))
done
for t in "${failed_tests[@]}"; do echo "   failed: $t"; done
[ "$total_failures" -eq 0 ] && rmdir "$logs" 2> /dev/null
exit $((total_failures > 0))
