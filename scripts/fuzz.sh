#!/usr/bin/env bash
# Runs every fuzzing program of a KW7_FUZZ build for a bounded time, two at a time, each on a
# scratch copy of its stored inputs (tests/fuzz/corpus/<target>, regressions included).
# Fails when any program finds an input that crashes, hangs or exhausts memory; the input is
# kept in <build>/fuzz-findings/ and printed in hex, ready to become a regression case under
# tests/fuzz/corpus/<target>/regressions/.
#   usage: scripts/fuzz.sh <build folder> <seconds per program>
set -uo pipefail
cd "$(dirname "$0")/.."
build="$1"
seconds="$2"
findings="$build/fuzz-findings"
rm -rf "$findings" "$build/fuzz-work"
mkdir -p "$findings"

run_one() {
    local program="$1" name work log
    name="${program#kw7_fuzz_}"
    work="$build/fuzz-work/$name"
    log="$build/fuzz-work/$name.log"
    mkdir -p "$work"
    cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
    # Every stored input, regressions included, seeds the run.
    find "$work" -mindepth 2 -type f -exec mv -t "$work" {} + 2>/dev/null || true
    # A fixed seed, so that a run on one build explores the same inputs wherever it runs. The
    # targets keep their shared objects for the life of the process on purpose: no leak check.
    if ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$build/$program" -seed=1 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -detect_leaks=0 \
            -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" > "$log" 2>&1; then
        echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') executions, nothing found"
        return 0
    fi
    echo "$name: FOUND A FAULT"
    tail -n 60 "$log"
    for f in "$findings/$name-"*; do
        [ -f "$f" ] && { echo "input $f:"; od -A x -t x1z "$f" | head -n 40; }
    done
    return 1
}

programs=()
for p in "$build"/kw7_fuzz_*; do
    b="$(basename "$p")"
    [ "$b" = kw7_fuzz_replay ] && continue
    # Programs only: CMake leaves a folder named like one beside them (kw7_fuzz_targets.dir).
    [ -f "$p" ] && [ -x "$p" ] && programs+=("$b")
done
[ ${#programs[@]} -gt 0 ] || { echo "no fuzzing programs in $build"; exit 1; }

status=0
pids=()
for p in "${programs[@]}"; do
    run_one "$p" > "$build/fuzz-work-$p.out" 2>&1 &
    pids+=($!)
    if [ ${#pids[@]} -ge 2 ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$build"/fuzz-work-*.out
rm -f "$build"/fuzz-work-*.out
exit $status
