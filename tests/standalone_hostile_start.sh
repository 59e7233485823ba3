#!/usr/bin/env bash
# The standalone program restores its last state at every start, so a hostile state, a hostile
# loop file named by it or a hostile settings file must never stop it from starting: each start
# shows the window, keeps running, logs what it refused, and exits cleanly on SIGTERM.
set -u
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run"; exit 1
fi

fail() { echo "FAIL: $*"; exit 1; }

# Writes the start's files into the folder $2: the properties file with the state ("filterState",
# in the framework's own base-64 form), and what case $1 adds. The cases "negative" and "huge"
# store a state whose byte count the framework cannot allocate.
prepare() {
    python3 - "$1" "$2" <<'EOF'
import os, struct, sys

case, xdg = sys.argv[1], sys.argv[2]

def juce_base64(data):
    # The framework's MemoryBlock text form: the size, a dot, then 6-bit groups of a
    # little-endian bit stream over its own alphabet.
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    count = (len(data) * 8 + 5) // 6
    padded = data + bytes(3 - len(data) % 3 if len(data) % 3 else 0)
    out = []
    for i in range(0, len(padded), 3):
        v = padded[i] | (padded[i + 1] << 8) | (padded[i + 2] << 16)
        out.extend(table[(v >> s) & 63] for s in (0, 6, 12, 18))
    return str(len(data)) + "." + "".join(out[:count])

def state(text):
    body = text.encode("utf-8")
    return struct.pack("<II", 0x21324356, len(body)) + body + b"\0"

def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

if case in ("negative", "huge"):
    text = ""
elif case == "deep":
    # A state nested 100,000 deep, and a settings file nested 200,000 deep.
    text = "<Parameters>" + "<a>" * 100000 + "</a>" * 100000 + "</Parameters>"
    depth = 200000
    write(os.path.join(xdg, "Tallowmere Audio/KW-7/.plugin_settings.json"),
          ('{"plugin_settings":{"link_enabled":false,"x":' + "[" * depth + "]" * depth + "}}").encode())
else:
    # A state naming a 60-byte WAV whose header divides INT_MIN by -1 in a trusting reader.
    text = '<?xml version="1.0" encoding="UTF-8"?><Parameters><buffer filename="kw_7_loop_hostile.wav"/></Parameters>'
    fmt = struct.pack("<HHIIHH", 1, 1, 0xFFFFFFFF, 0x80000000, 0, 0xFFFF)
    wav = b"RIFF" + struct.pack("<I", 52) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", 16) + bytes(16)
    write(os.path.join(xdg, "Kettlewisp/KW_7_saves/kw_7_loop_hostile.wav"), wav)

stored = {"negative": "-1.AAAA", "huge": "4000000000."}.get(case) or juce_base64(state(text))
properties = ('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="filterState" val="'
              + stored + '"/>\n</PROPERTIES>\n')
write(os.path.join(xdg, "KW-7.settings"), properties.encode())
EOF
}

start_once() {   # $1 = case
    local xdg; xdg="$(mktemp -d)"
    prepare "$1" "$xdg" || fail "$1: could not prepare the files"
    XDG_CONFIG_HOME="$xdg" HOME="$xdg" KW7_NO_OPENGL=1 "$program" > "$xdg/stdout.txt" 2>&1 &
    local pid=$!

    local window=""
    for _ in $(seq 1 150); do
        window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
        [ -n "$window" ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.2
    done
    [ -n "$window" ] || { kill -9 $pid 2>/dev/null; wait $pid; fail "$1: no window (exit code $?)"; }
    sleep 1
    kill -0 $pid 2>/dev/null || fail "$1: the program died after opening its window"

    kill -TERM $pid
    local rc=124
    for _ in $(seq 1 100); do
        if ! kill -0 $pid 2>/dev/null; then wait $pid; rc=$?; break; fi
        sleep 0.1
    done
    [ $rc -ne 124 ] || { kill -9 $pid; fail "$1: the program did not exit"; }
    [ $rc -eq 0 ] || fail "$1: exit code $rc"

    local log; log="$(cat "$xdg/Tallowmere Audio/KW-7/Logs/"KW-7_Log_*.log | tr -d '\r')"
    if [ "$1" = deep ]; then
        grep -q '^Unable to restore the plugin state' <<< "$log" || fail "deep: the refused state was not logged"
        grep -q '^The unreadable settings file was kept as: ' <<< "$log" || fail "deep: the kept settings file was not logged"
        [ -f "$xdg/Tallowmere Audio/KW-7/.plugin_settings.json.unreadable" ] || fail "deep: the unreadable settings file was not kept"
        [ "$(stat -c %s "$xdg/Tallowmere Audio/KW-7/.plugin_settings.json")" -lt 200 ] || fail "deep: the settings file was written back large"
    fi
    if [ "$1" = negative ] || [ "$1" = huge ]; then
        grep -q "^The unreadable settings file was kept as: $xdg/KW-7.settings.unreadable" <<< "$log" || fail "$1: the kept properties file was not logged"
        grep -q 'val="' "$xdg/KW-7.settings.unreadable" 2>/dev/null || fail "$1: the properties file was not kept"
        ! grep -q 'name="filterState" val="-1\.\|name="filterState" val="4000000000\.' "$xdg/KW-7.settings" 2>/dev/null || fail "$1: the undecodable state is still in use"
    fi
    rm -rf "$xdg"
    echo "ok: started past a hostile $1 input and exited"
}

start_once deep
start_once file
start_once negative
start_once huge
