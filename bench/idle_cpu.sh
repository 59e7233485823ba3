#!/usr/bin/env bash
# The standalone program's cost with its window open: the whole process's CPU time as a share
# of one core, and its threads' wakeups (context switches) per second, over a measured stretch.
#   idle     nothing playing; the program picks its own audio device (none here, so its audio
#            callback never runs and what is left is the message thread's and timers' own work);
#   playing  on a JACK server of its own (dummy backend, no sound card), a loop recorded by two
#            clicks on the big button and left playing: the cost of drawing a playing loop.
# Given a baseline program too, both are measured one after the other under the same conditions
# and the ratios printed (program / baseline).
#   bench/idle_cpu.sh <program> [seconds] [idle|playing] [baseline program]
# Run under xvfb-run; the playing mode needs jackd, jack_lsp and xdotool.
set -u
program="$1"
seconds="${2:-20}"
mode="${3:-idle}"
baseline="${4:-}"
[ -n "${DISPLAY:-}" ] || { echo "no X display: run under xvfb-run"; exit 1; }

pid="" jackd_pid="" xdg=""
cleanup() {
    [ -n "$pid" ] && { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; }
    [ -n "$jackd_pid" ] && { kill "$jackd_pid" 2>/dev/null; wait "$jackd_pid" 2>/dev/null; }
    [ -n "$xdg" ] && rm -rf "$xdg"
    pid="" jackd_pid="" xdg=""
}
trap cleanup EXIT

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
switches() {
    local total=0 n
    for t in /proc/"$pid"/task/*/status; do
        n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t" 2>/dev/null)
        total=$((total + ${n:-0}))
    done
    echo "$total"
}
# "tid name<TAB>switches" per thread, for the busiest threads' share of the wakeups.
thread_switches() {
    for t in /proc/"$pid"/task/*; do
        printf '%s %s\t%s\n' "${t##*/}" "$(cat "$t/comm" 2>/dev/null | tr ' ' '_')" \
            "$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { s += $2 } END { print s + 0 }' "$t/status" 2>/dev/null)"
    done
}

# measure <program>: prints "cpu% wakeups/s rss-MB" and, on stderr, the busiest threads.
measure() {
    xdg="$(mktemp -d)"
    if [ "$mode" = playing ]; then
        export JACK_DEFAULT_SERVER="kw7-bench-$$" JACK_NO_AUDIO_RESERVATION=1
        jackd -n "$JACK_DEFAULT_SERVER" -r -S -t 10000 -d dummy -r 48000 -p 512 -C 2 -P 2 > "$xdg/jackd.txt" 2>&1 &
        jackd_pid=$!
        for _ in $(seq 1 150); do jack_lsp 2>/dev/null | grep -qx system:playback_1 && break; sleep 0.2; done
        cat > "$xdg/KW-7.settings" <<SETTINGS
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="512" audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
SETTINGS
    fi

    XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$1" > "$xdg/stdout.txt" 2>&1 &
    pid=$!
    local window=""
    for _ in $(seq 1 150); do
        window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { echo "no window titled KW-7 appeared" >&2; exit 1; }
    sleep 3 # start-up work settles

    if [ "$mode" = playing ]; then
        # The big button: the editor fills the window below its title strip, inside a 4-pixel
        # border, laid out on a 2200 x 1275 design (see tests/standalone_jack_e2e.sh).
        eval "$(xdotool getwindowgeometry --shell "$window")"
        local w=$(( WIDTH - 8 )) h x y
        h=$(awk -v w="$w" 'BEGIN { printf "%d", w * 425 / 733.3333 }')
        x=$(awk -v x="$X" -v w="$w" 'BEGIN { printf "%d", x + 4 + (836 + 525.5 / 2) * w / 2200 }')
        y=$(awk -v y="$Y" -v H="$HEIGHT" -v h="$h" 'BEGIN { printf "%d", y + H - 4 - h + int(h * 573 / 1275) + int(h * 525.5 / 1275) / 2 }')
        xdotool windowraise "$window" mousemove $((x + 3)) $((y + 3)) mousemove "$x" "$y" click 1
        sleep 2
        xdotool mousemove $((x + 3)) $((y + 3)) mousemove "$x" "$y" click 1
        # Off the window's controls, so no hover effect is measured.
        xdotool mousemove $((X + WIDTH / 2)) $((Y + 40))
        sleep 2
        grep -q "ActionID Play from source GUIAction requested" "$xdg/Tallowmere Audio/KW-7/Logs/"*.log 2>/dev/null \
            || echo "warning: no loop was closed (the clicks missed the big button?)" >&2
    fi

    local hz t0 s0 t1 s1 before after
    hz=$(getconf CLK_TCK)
    before="$(thread_switches)"
    t0=$(ticks); s0=$(switches)
    sleep "$seconds"
    t1=$(ticks); s1=$(switches)
    after="$(thread_switches)"
    local rss; rss=$(awk '/^VmRSS/ { print int($2 / 1024) }' "/proc/$pid/status")
    join -t $'\t' <(sort <<< "$before") <(sort <<< "$after") 2>/dev/null \
        | awk -F '\t' -v s="$seconds" '{ d[$1] += $3 - $2 } END { for (n in d) if (d[n] / s >= 5) printf "    %-26s %6.0f wakeups/s\n", n, d[n] / s }' \
        | sort -k3 -nr >&2
    awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v w=$((s1 - s0)) -v r="$rss" \
        'BEGIN { printf "%.1f %.0f %d\n", 100 * t / hz / s, w / s, r }'
    cleanup
}

report() { # label "cpu wakeups rss"
    read -r cpu wake rss <<< "$2"
    printf "%-9s %s CPU %5.1f %% of one core, %5.0f wakeups/s, %4d MB resident over %d s\n" "$1" "$mode" "$cpu" "$wake" "$rss" "$seconds"
}

echo "program:" >&2
result="$(measure "$program")"
report program "$result"
if [ -n "$baseline" ]; then
    echo "baseline:" >&2
    base="$(measure "$baseline")"
    report baseline "$base"
    read -r c1 w1 r1 <<< "$result"
    read -r c0 w0 r0 <<< "$base"
    awk -v c1="$c1" -v c0="$c0" -v w1="$w1" -v w0="$w0" -v r1="$r1" -v r0="$r0" \
        'BEGIN { printf "ratio     program / baseline: CPU %.2f, wakeups %.2f, resident %.2f\n", (c0 > 0 ? c1 / c0 : 0), (w0 > 0 ? w1 / w0 : 0), (r0 > 0 ? r1 / r0 : 0) }'
fi
