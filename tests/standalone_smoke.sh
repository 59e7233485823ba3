#!/usr/bin/env bash
# The standalone program starts with a window titled "KW-7", keeps running, writes its log and
# settings file under $XDG_CONFIG_HOME, and exits cleanly on SIGTERM and on window close.
set -u
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run"; exit 1
fi

fail() { echo "FAIL: $*"; exit 1; }

# Sets rc to the program's exit code once it exits within $1 tenths of a second.
wait_for_exit() {
    for _ in $(seq 1 "$1"); do
        if ! kill -0 $pid 2>/dev/null; then wait $pid; rc=$?; return; fi
        sleep 0.1
    done
}

# Raises the program's own window (looked up again: it may have been replaced) and clicks its
# close button, in one xdotool command so that nothing comes between.
press_close_button() {
    local window geometry
    window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
    [ -n "$window" ] || return 0
    geometry="$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || return 0
    eval "$geometry"
    xdotool windowraise "$window" mousemove $((X + WIDTH - 12)) $((Y + 12)) click 1 2>/dev/null
}

run_once() {   # $1 = how to end it: term | close
    local xdg; xdg="$(mktemp -d)"
    XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$program" > "$xdg/stdout.txt" 2>&1 &
    local pid=$!

    local window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { kill -9 $pid 2>/dev/null; fail "no window titled KW-7 appeared"; }
    sleep 2
    kill -0 $pid 2>/dev/null || fail "program died after opening its window"

    local rc=124
    if [ "$1" = term ]; then
        kill -TERM $pid
        wait_for_exit 100
    else
        # The window draws its own title bar: press its close button, top right. Other
        # programs' windows may lie over it (tests run side by side on one display), so it is
        # raised in the same breath as the click, and pressed again should a click go astray.
        for _ in 1 2 3; do
            press_close_button
            wait_for_exit 40
            [ $rc -ne 124 ] && break
        done
    fi
    [ $rc -ne 124 ] || { kill -9 $pid; fail "program did not exit after $1"; }
    [ $rc -eq 0 ] || fail "exit code $rc after $1"

    local logs=("$xdg/Tallowmere Audio/KW-7/Logs/"KW-7_Log_*.log)
    [ -f "${logs[0]}" ] || fail "no log file"
    local log="$xdg/log.txt"
    tr -d '\r' < "${logs[0]}" > "$log"
    grep -qx '\*\{58\}' "$log" || fail "log lacks the asterisk line"
    grep -q '^This log file is currently being written to\.\.\.' "$log" || fail "log lacks the welcome line"
    grep -q '^Plugin Info: Standalone running in' "$log" || fail "log lacks the diagnostics text"
    tail -n 3 "$log" | grep -q 'Exiting gracefully\.\.\.' || fail "log does not end with Exiting gracefully..."

    local settings="$xdg/Tallowmere Audio/KW-7/.plugin_settings.json"
    [ -f "$settings" ] || fail "no settings file"
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d=={"plugin_settings":{"link_enabled":False}} else 1)' "$settings" \
        || fail "settings file is $(cat "$settings")"
    rm -rf "$xdg"
    echo "ok: started, logged and exited after $1"
}

run_once term
run_once close
