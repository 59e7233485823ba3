#!/usr/bin/env bash
# Screenshots of the standalone program's editor, at its opening size (953 x 552), at its
# largest size (2200 x 1275) and at its smallest (491 x 284), taken under a private Xvfb display
# with a private settings folder.
#
#   scripts/screenshot.sh [build-dir] [config]      (defaults: build, Release)
#
# Writes <build-dir>/screenshots/editor-default.png, editor-maximum.png and editor-minimum.png
# (the build folder is ignored by git). Set KW7_NO_OPENGL=1 to take them with software painting.
set -euo pipefail

build="${1:-build}"
config="${2:-Release}"
program="$build/KW-7_artefacts/$config/Standalone/KW-7"
[ -x "$program" ] || { echo "no standalone program at $program (build target KW-7_Standalone)"; exit 1; }

if [ -z "${KW7_SCREENSHOT_DISPLAY:-}" ]; then
    # Re-run inside a fresh virtual screen large enough for the largest window.
    KW7_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-screen 0 2560x1600x24 +extension GLX -noreset" "$0" "$@"
fi

out="$build/screenshots"
mkdir -p "$out"
xdg="$(mktemp -d)"
cleanup() {
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -rf "$xdg"
}
trap cleanup EXIT

XDG_CONFIG_HOME="$xdg" HOME="$xdg" "$program" > "$out/program-output.txt" 2>&1 &
pid=$!

window=""
for _ in $(seq 1 100); do
    window="$(xdotool search --name '^KW-7$' 2>/dev/null | head -n1 || true)"
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$out/program-output.txt"; echo "the program exited early"; exit 1; }
    sleep 0.2
done
[ -n "$window" ] || { echo "no window titled KW-7 appeared"; exit 1; }

# Give the tooltip strip a focused window, then let the first frames render.
xdotool windowfocus "$window" 2>/dev/null || true
sleep 2

shoot() {   # $1 = file name
    import -window "$window" "$out/$1"
    echo "$out/$1: $(identify -format '%wx%h' "$out/$1")"
}

shoot editor-default.png

# The OpenGL context draws into a child window of its own; say whether there is one.
if xwininfo -tree -id "$window" 2>/dev/null | grep -qE "[0-9]+ child"; then
    echo "drawing through OpenGL (child window $(xwininfo -tree -id "$window" | grep -A1 -E '[0-9]+ child' | tail -n1 | awk '{print $1, $(NF-1)}'))"
else
    echo "drawing in software (no OpenGL child window)"
fi

# Ask for more than the largest size: the editor's limits stop it at 2200 x 1275. The window
# goes to the screen's corner first so that all of it is on the screen.
xdotool windowmove "$window" 0 0
xdotool windowsize "$window" 2500 1550
sleep 2
shoot editor-maximum.png

# Ask for less than the smallest size: the limits stop it at 491 x 284.
xdotool windowsize "$window" 200 100
sleep 2
shoot editor-minimum.png

kill -0 "$pid" 2>/dev/null || { echo "the program died while resizing"; exit 1; }
