#!/usr/bin/env bash
# The standalone program says plainly what it lacks instead of looking ready or crashing:
# - started without an X display, it prints one clear line on stderr, writes it to its log and
#   exits with code 1, leaving no crash report behind;
# - started without an audio device (this machine has none, and no JACK server runs), its window
#   shows a banner saying so and its log names the problem.
# With KW7_SCREENSHOT_DIR set, the window without a device is saved there as a PNG.
set -u
program="$1"
if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: run under xvfb-run"; exit 1
fi

fail() { echo "FAIL: $*"; exit 1; }
log_of() { cat "$1/Tallowmere Audio/KW-7/Logs/"KW-7_Log_*.log 2>/dev/null | tr -d '\r'; }

# Without a display.
xdg="$(mktemp -d)"
env -u DISPLAY XDG_CONFIG_HOME="$xdg" HOME="$xdg" timeout -s KILL 60 "$program" > "$xdg/stdout.txt" 2> "$xdg/stderr.txt"
rc=$?
[ $rc -eq 1 ] || fail "without a display: exit code $rc, expected 1"
grep -q '^KW-7 cannot start: no graphical display could be opened' "$xdg/stderr.txt" || fail "without a display: no line on stderr"
log="$(log_of "$xdg")"
grep -q '^KW-7 cannot start: no graphical display could be opened' <<< "$log" || fail "without a display: the log does not say why"
grep -q 'Plugin crashing' <<< "$log" && fail "without a display: a crash was reported"
rm -rf "$xdg"
echo "ok: without a display it says so and exits with code 1"

# Without an audio device.
xdg="$(mktemp -d)"
XDG_CONFIG_HOME="$xdg" HOME="$xdg" KW7_NO_OPENGL=1 "$program" > "$xdg/stdout.txt" 2>&1 &
pid=$!
trap 'kill -9 $pid 2>/dev/null; rm -rf "$xdg"' EXIT
window=""
for _ in $(seq 1 150); do
    window="$(xdotool search --onlyvisible --pid "$pid" --name '^KW-7$' 2>/dev/null | head -n1)"
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || fail "without a device: no window"
sleep 2
grep -q '^No audio device could be opened' <<< "$(log_of "$xdg")" || fail "without a device: the log does not say so"

shot="$xdg/no-device.png"
import -window "$window" "$shot" 2>/dev/null || fail "could not take a screenshot"
# The banner's own colour fills a good part of the window.
banner_pixels="$(convert "$shot" -fill black +opaque '#B00020' -fill white -opaque '#B00020' -format '%[fx:int(mean*w*h)]' info:)"
total_pixels="$(convert "$shot" -format '%[fx:w*h]' info:)"
[ -n "${KW7_SCREENSHOT_DIR:-}" ] && cp "$shot" "$KW7_SCREENSHOT_DIR/standalone-without-audio-device.png"
[ "$banner_pixels" -gt $((total_pixels / 20)) ] || fail "without a device: no banner on screen ($banner_pixels of $total_pixels pixels)"

kill -TERM $pid
for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
wait $pid; rc=$?
[ $rc -eq 0 ] || fail "without a device: exit code $rc after SIGTERM"
echo "ok: without an audio device the window and the log say so"
