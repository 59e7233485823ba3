#!/usr/bin/env bash
# The standalone program starts with a window titled "KW-7", keeps running, writes its log and
# settings file under $XDG_CONFIG_HOME, and exits cleanly on SIGTERM and on window close.
set -u
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run"; exit 1
fi

fail() { echo "FAIL: $*"; exit 1; }

run_once() {   # $1 = how to end it: term | close
    local xdg; xdg="$(mktemp -d)"
    XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$program" > "$xdg/stdout.txt" 2>&1 &
    local pid=$!

    local window=""
    for _ in $(seq 1 100); do
        window="$(xdotool search --onlyvisible --name '^KW-7$' 2>/dev/null | head -n1)"
        [ -n "$window" ] && break
        sleep 0.2
    done
    [ -n "$window" ] || { kill -9 $pid 2>/dev/null; fail "no window titled KW-7 appeared"; }
    sleep 2
    kill -0 $pid 2>/dev/null || fail "program died after opening its window"

    if [ "$1" = term ]; then
        kill -TERM $pid
    else
        # The window draws its own title bar: press its close button, top right.
        eval "$(xdotool getwindowgeometry --shell "$window")"
        xdotool mousemove $((X + WIDTH - 12)) $((Y + 12)) click 1
    fi
    local rc=124
    for _ in $(seq 1 100); do
        if ! kill -0 $pid 2>/dev/null; then wait $pid; rc=$?; break; fi
        sleep 0.1
    done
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
