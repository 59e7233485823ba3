#!/usr/bin/env bash
# The standalone program's idle cost: its window open, nothing playing. Prints the whole
# process's CPU time as a share of one core and its threads' wakeups (context switches) per
# second over a measured stretch. Run under xvfb-run; the program picks its own audio device
# (none here, so its audio callback never runs and what is left is the message thread's and
# the timers' own work).
#   bench/idle_cpu.sh <standalone program> [seconds]
set -u
program="$1"
seconds="${2:-20}"
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run"; exit 1; }

xdg="$(mktemp -d)"
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$xdg"' EXIT
XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$program" > "$xdg/stdout.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "no window titled KW-7 appeared"; exit 1; }
# Let start-up work settle before measuring.
sleep 3

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
switches() {
    local total=0 n
    for t in /proc/"$pid"/task/*/status; do
        n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t" 2>/dev/null)
        total=$((total + ${n:-0}))
    done
    echo "$total"
}

hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(switches)
sleep "$seconds"
t1=$(ticks); s1=$(switches)
awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v w=$((s1 - s0)) \
    'BEGIN { printf "idle CPU %.1f %% of one core, %.0f wakeups/s over %d s\n", 100 * t / hz / s, w / s, s }'
