#!/usr/bin/env bash
# The standalone program played as a musician plays it, on a JACK server of the test's own:
# a JACK client (kw7_jack_rig) feeds noise into the program's inputs and captures its outputs,
# xdotool presses the big transport button to record a loop and to close it, then to overdub
# and to close the overdub, then presses Undo, and last types a new looper number into the
# settings panel's number box. The program starts with its loop quantise at one bar and
# retroactive starts off (a saved state in its settings file), so the presses that record and
# that close the loop are armed: each waits for the next bar. After each step the captured
# output must show:
#   - before anything is recorded, the input passed through unchanged (audio thru "ALWAYS");
#   - after the loop is closed, the recorded noise repeating at the loop's length, the length
#     being a whole number of bars to the frame, and the loop ending at the first bar after
#     the press that closed it;
#   - after the overdub, that loop still there under the overdub;
#   - after Undo, the first loop alone again;
#   - after the renumbering, the looper logs its new number.
# The output is the input plus the loop (audio thru "ALWAYS"), so the rig subtracts the known
# input and matches what is left against the feed.
#
#   standalone_jack_e2e.sh <KW-7 standalone program> <kw7_jack_rig>
#
# Every wait is on a condition (a JACK port, a window, a log line, captured frames), bounded in
# time; the JACK server, the program and the rig are stopped on any exit.
set -u
program="$1"
rig="$2"

if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run"; exit 1
fi

rate=48000
work="$(mktemp -d)"
xdg="$work/xdg"
mkdir -p "$xdg"
capture="$work/capture.raw"

# A server name of our own, so that tests running side by side never share a server.
server="kw7_e2e_$$_${RANDOM}"
export JACK_DEFAULT_SERVER="$server"
export JACK_NO_AUDIO_RESERVATION=1

jackd_pid="" program_pid="" rig_pid=""

stop_process() {   # $1 = pid; SIGTERM, up to 10 s, then SIGKILL
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

cleanup() {
    stop_process "$rig_pid"
    stop_process "$program_pid"
    stop_process "$jackd_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log_text() {   # the program's log, without carriage returns
    cat "$xdg/Tallowmere Audio/KW-7/Logs/"KW-7_Log_*.log 2>/dev/null | tr -d '\r'
}

fail() {
    echo "FAIL: $*"
    echo "--- program log (last 60 lines, without the enabled-flag lines)"
    log_text | grep -v '^Setting ActionID' | tail -n 60
    echo "--- program output (last 20 lines)"; tail -n 20 "$work/program.txt" 2>/dev/null
    echo "--- rig"; cat "$work/rig.txt" "$work/rig-errors.txt" 2>/dev/null | tail -n 20
    echo "--- jackd (last 20 lines)"; grep -v XRun "$work/jackd.txt" 2>/dev/null | tail -n 20
    echo "--- jackd reported $(grep -c XRun "$work/jackd.txt" 2>/dev/null) late cycles"
    if [ -n "$program_pid" ] && command -v gdb > /dev/null && kill -0 "$program_pid" 2>/dev/null; then
        echo "--- the program's threads"
        timeout 60 gdb -p "$program_pid" -batch -ex "thread apply all bt 12" 2>/dev/null | grep -E '^(Thread|#)'
    fi
    exit 1
}

started=$SECONDS
step() { echo "[$((SECONDS - started)) s] $*"; }

# The whole run stays well inside CTest's time limit, so that a slow machine fails here, with
# a reason and a clean-up, rather than being killed.
budget=240

# wait_until <seconds> <what> <command...>: polls the command until it succeeds.
wait_until() {
    local limit="$1" what="$2"
    shift 2
    local since=$SECONDS deadline=$((SECONDS + limit))
    [ $deadline -le $((started + budget)) ] || deadline=$((started + budget))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || fail "waited $((SECONDS - since)) s for $what"
        kill -0 "$jackd_pid" 2>/dev/null || fail "the JACK server died while waiting for $what"
        [ -z "$program_pid" ] || kill -0 "$program_pid" 2>/dev/null || fail "the program died while waiting for $what"
        [ -z "$rig_pid" ] || kill -0 "$rig_pid" 2>/dev/null || fail "the rig died while waiting for $what"
        sleep 0.1
    done
}

jack_ports_present() {
    local ports; ports="$(jack_lsp 2>/dev/null)"
    for port in KW-7:in_1 KW-7:in_2 KW-7:out_1 KW-7:out_2; do
        grep -qx "$port" <<< "$ports" || return 1
    done
}

count_in_log() { log_text | grep -cF -- "$1"; }
log_count_above() { [ "$(count_in_log "$1")" -gt "$2" ]; }

# Frames the rig has captured so far (each frame: two 4-byte floats).
frames() { echo $(( $(stat -c %s "$capture" 2>/dev/null || echo 0) / 8 )); }
frames_reach() { [ "$(frames)" -ge "$1" ]; }
wait_for_frames() {   # $1 = frame; allows the audio clock to run at a quarter of real time
    local seconds=$(( ($1 - $(frames)) * 4 / rate + 30 ))
    wait_until "$seconds" "the capture to reach frame $1" frames_reach "$1"
}
seconds_to_frames() { awk -v s="$1" -v r="$rate" 'BEGIN { printf "%d", s * r }'; }

# ---- the JACK server: the dummy backend needs no sound card and no real-time rights; -S runs
# the graph synchronously so that every client sees every block, and the long client timeout
# keeps a slow client on a loaded machine from being thrown out.
step "starting jackd as $server"
jackd -n "$server" -r -S -t 10000 -d dummy -r "$rate" -p 512 -C 2 -P 2 > "$work/jackd.txt" 2>&1 &
jackd_pid=$!
jack_wait -w -t 30 > /dev/null 2>&1
kill -0 "$jackd_pid" 2>/dev/null || fail "jackd did not start"
wait_until 30 "the JACK server's ports" sh -c 'jack_lsp 2>/dev/null | grep -qx system:playback_1'

# ---- the program, its audio device chosen through its own properties file: the JACK
# server's system ports, both input channels on and the input not muted; and the looper's
# state as the program saved it last: loop quantise "1 BAR", retroactive starts off.
bar=$(( rate * 2 ))   # 4/4 at 120 BPM, the standalone program's own tempo
state="$("$rig" state '<Parameters><PARAM id="looq_quantize" value="5.0"/><PARAM id="retroactive_loop_starts_param" value="0.0"/></Parameters>')" \
    || fail "the rig could not encode a saved state"
cat > "$xdg/KW-7.settings" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="$rate" audioDeviceBufferSize="512" audioDeviceInChans="11" audioDeviceOutChans="11"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
EOF

step "starting the program"
XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$program" > "$work/program.txt" 2>&1 &
program_pid=$!
wait_until 60 "the program's JACK ports KW-7:in_1/2 and KW-7:out_1/2" jack_ports_present

window=""
# The program's own window (not one a stray program left behind), raised above any other.
find_window() { window="$(xdotool search --onlyvisible --pid "$program_pid" --name '^KW-7$' 2>/dev/null | head -n1)"; [ -n "$window" ]; }
wait_until 60 "a window titled KW-7" find_window
xdotool windowraise "$window"
wait_until 60 "the big button's Record face" log_count_above "Tri-State Button: Setting button state to Record" 0

# ---- the rig: feeds the noise, captures the output
step "starting the rig"
"$rig" run KW-7 "$capture" > "$work/rig.txt" 2> "$work/rig-errors.txt" &
rig_pid=$!
wait_until 30 "the rig to connect" grep -q '^connected' "$work/rig.txt"

# ---- before anything is recorded the input passes through unchanged
from=$(( $(frames) + rate / 4 ))
wait_for_frames $(( from + rate ))
thru="$("$rig" thru "$capture" "$from" $(( from + rate )) 2>&1)" || fail "before recording: $thru"
latency="${thru#latency=}"
step "input passes through, $latency frames later"

# ---- where the buttons are: the window holds the editor at its bottom, inside a 4-pixel
# border; the editor lays everything out in proportion to its 2200 x 1275 design.
eval "$(xdotool getwindowgeometry --shell "$window")"
border=4
editor_w=$(( WIDTH - 2 * border ))
editor_h=$(awk -v w="$editor_w" 'BEGIN { printf "%d", w * 425 / 733.3333 }')
editor_x=$(( X + border ))
editor_y=$(( Y + HEIGHT - border - editor_h ))
[ "$editor_y" -ge "$Y" ] || fail "a window of ${WIDTH}x${HEIGHT} cannot hold the editor"
read -r big_x big_y undo_x undo_y <<< "$(awk -v x="$editor_x" -v y="$editor_y" -v w="$editor_w" -v h="$editor_h" 'BEGIN {
    sx = w / 2200                         # controls span the editor width on a 2200-unit design
    cy = y + int(h * 573 / 1275)          # controls band: top and height in the editor design
    ch = int(h * 525.5 / 1275)
    bigX = x + (836 + 525.5 / 2) * sx     # the transport component, the big button at its centre
    bigY = cy + ch / 2
    col = int(150 * sx)                   # Undo: top square of the column at 1350 units
    undoX = x + 1350 * sx + col / 2
    undoY = cy + int(ch * 0.0669) + col / 2
    printf "%d %d %d %d", bigX, bigY, undoX, undoY }')"
step "window ${WIDTH}x${HEIGHT} at ($X,$Y): big button at ($big_x,$big_y), Undo at ($undo_x,$undo_y)"

# press <x> <y> <action> <face after>: clicks and waits until the looper logs the request from
# the editor and the big button turns to the face that follows.
press() {
    local request="ActionID $3 from source GUIAction requested..."
    local face="Tri-State Button: Setting button state to $4"
    local requests faces
    requests=$(count_in_log "$request")
    faces=$(count_in_log "$face")
    # The pointer comes onto the spot with a motion, as a hand on a mouse brings it, rather than
    # clicking again where it rests. No --sync: with the pointer already on the spot it can
    # stall for many seconds; the X server handles the moves before the button events that
    # follow them on the same connection.
    xdotool mousemove $(( $1 + 3 )) $(( $2 + 3 )) mousemove "$1" "$2" click 1 || fail "xdotool could not click at ($1,$2)"
    wait_until 20 "the click at ($1,$2) to request $3" log_count_above "$request" "$requests"
    step "clicked $3 at frame $(frames)"
    [ -n "$4" ] || return 0
    wait_until 20 "the big button to show $4 after $3" log_count_above "$face" "$faces"
    step "the big button shows $4 at frame $(frames)"
}

# loop_check <what> <from> <length> <source from> <source to> clean|overdubbed [period]: waits
# until the capture covers the stretch, then checks it; sets $result to the rig's findings.
result=""
loop_check() {
    local what="$1" from="$2" to=$(( $2 + $3 ))
    shift 3
    wait_for_frames "$to"
    result="$("$rig" loop "$capture" "$latency" "$from" "$to" "$@" 2>&1)" || fail "$what: $result"
}
value_of() { sed -n "s/.*\\b$1=\\([0-9-]*\\).*/\\1/p" <<< "$result" | head -n1; }

# ---- record a loop: Record waits for a bar, and so does the Play that closes it (both armed
# presses). The big button turns to Play once the recording has started, at a bar; Play is
# pressed a little more than a bar later, so the loop is most likely two bars long.
press "$big_x" "$big_y" Record Play
record_start=$(frames)
step "recording, started at a bar before frame $record_start"
wait_for_frames $(( record_start + bar + rate / 10 ))
record_end=$(frames)
press "$big_x" "$big_y" Play Overdub
play_seen=$(frames)   # the Play request was logged before this frame
step "pressed Play after $(( (record_end - record_start) * 1000 / rate )) ms of recording"

span=$(( play_seen - record_start + bar + rate ))
loop_check "the first loop" $(( $(frames) + rate )) $(( 2 * span + rate )) \
    $(( record_start - 3 * rate )) $(( play_seen + bar + rate )) clean
period=$(value_of period)
source_from=$(value_of source_from)
source_to=$(value_of source_to)
first_phase=$(value_of phase)
# On the bar grid to the frame: a loop closed when the press arrived would not be.
bars=$(( (period + bar / 2) / bar ))
off_grid=$(( period - bars * bar ))
[ "$bars" -ge 1 ] && [ "${off_grid#-}" -le 2 ] || fail "the loop is $period frames long, not a whole number of bars of $bar frames"
# It ended at the first bar after the press: the feed it recorded reaches past the moment the
# press was sent, but not by a bar past the moment its request was logged (the matching
# windows end within a tenth of a second of the loop's true end).
[ "$source_to" -ge $(( record_end - rate / 10 )) ] || fail "the loop ends at feed frame $source_to, before Play was pressed at frame $record_end"
[ "$source_to" -le $(( play_seen + bar + rate / 10 )) ] || fail "the loop ends at feed frame $source_to, past the first bar after the Play request (logged by frame $play_seen)"
step "the loop plays back: $period frames ($bars bars), recorded from feed frames $source_from to $source_to"

# The later checks look for the first loop only among the frames it was recorded from.
first_from=$(( source_from - rate / 10 ))
first_to=$(( source_to + rate / 10 ))

# ---- overdub for a little more than one pass, then close the overdub
press "$big_x" "$big_y" Overdub Play
step "overdubbing"
wait_for_frames $(( $(frames) + period + rate / 2 ))
press "$big_x" "$big_y" Play Overdub
loop_check "after the overdub" $(( $(frames) + rate )) $(( 2 * period + rate )) \
    "$first_from" "$first_to" overdubbed "$period"
step "the overdubbed loop holds the first loop under the overdub"

# ---- undo the overdub through the Undo button
press "$undo_x" "$undo_y" Undo ""
loop_check "after Undo" $(( $(frames) + rate )) $(( 2 * period + rate )) \
    "$first_from" "$first_to" clean "$period"
step "after Undo the first loop plays alone again (phase $(value_of phase), was $first_phase)"

# ---- a new looper number typed into the settings panel's number box (the box shows "None"
# and takes three digits at most: its text is selected and cleared first)
read -r settings_x settings_y number_x number_y <<< "$(awk -v x="$editor_x" -v y="$editor_y" -v w="$editor_w" -v h="$editor_h" 'BEGIN {
    sx = w / 2200; sy = h / 1275          # the top bar and the settings panel share the editor design
    printf "%d %d %d %d", x + (2062 + 75.1 / 2) * sx, y + (22.1 + 75.2 / 2) * sy, x + 292 * sx, y + 651 * sy }')"
xdotool windowfocus "$window" 2>/dev/null || true
xdotool mousemove $(( settings_x + 3 )) $(( settings_y + 3 )) mousemove "$settings_x" "$settings_y" click 1 \
    mousemove $(( number_x + 3 )) $(( number_y + 3 )) mousemove "$number_x" "$number_y" click 1 \
    || fail "xdotool could not open the settings panel and click the number box"
xdotool key ctrl+a BackSpace type 3 || fail "xdotool could not type into the number box"
xdotool key Return || fail "xdotool could not press Return"
wait_until 20 "the looper to take number 3" log_count_above "Hardware looper number changed from 0 to 3" 0
step "the looper number box set the looper's number to 3"

# ---- a clean end: the rig lost no frame, the program exits on SIGTERM
kill -TERM "$rig_pid"
wait "$rig_pid"; rc=$?; rig_pid=""
[ $rc -eq 0 ] || fail "the rig ended with code $rc"
kill -TERM "$program_pid"
for _ in $(seq 1 100); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not exit after SIGTERM"
wait "$program_pid"; rc=$?; program_pid=""
[ $rc -eq 0 ] || fail "the program exited with code $rc"
step "passed"
