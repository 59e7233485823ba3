#!/usr/bin/env bash
# The standalone window fits the screen it opens on: closed at its largest size on a large
# screen, it reopens on a 1920 x 1080 screen whole, title bar and close button included.
# Starts its own virtual screens (xvfb-run), so it needs no display of its own.
set -u
program="$1"
xdg="$(mktemp -d)"
trap 'rm -rf "$xdg"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# $1 = screen size, $2 = what to do once the window shows: grow | measure
phase() {
    XDG="$xdg" PROGRAM="$program" ACTION="$2" xvfb-run -a -s "-screen 0 $1x24 -noreset" bash -c '
        XDG_CONFIG_HOME="$XDG" HOME="$XDG" KW7_NO_OPENGL=1 "$PROGRAM" > "$XDG/stdout-$ACTION.txt" 2>&1 &
        pid=$!
        stop() {
            kill -TERM $pid 2>/dev/null
            for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
            kill -9 $pid 2>/dev/null
            wait $pid 2>/dev/null
        }
        window=""
        for _ in $(seq 1 150); do
            window="$(xdotool search --onlyvisible --pid "$pid" --name "^KW-7$" 2>/dev/null | head -n1)"
            [ -n "$window" ] && break
            sleep 0.2
        done
        [ -n "$window" ] || { stop; echo "no window"; exit 1; }

        geometry() { xdotool getwindowgeometry --shell "$window"; }
        if [ "$ACTION" = grow ]; then
            xdotool windowmove "$window" 0 0
            xdotool windowsize "$window" 2500 1550
            # The server applies the size at once; the program learns it from its own event
            # queue, which a busy machine may not have read yet. 2500 x 1550 is beyond the
            # editor'"'"'s largest size, and the program answers it by setting the window to its
            # largest: once it has, it knows its new size, and a quit stores it.
            grown=0
            for _ in $(seq 1 300); do
                eval "$(geometry)"
                [ "$HEIGHT" -gt 1300 ] && [ "$WIDTH" -lt 2500 ] && { grown=1; break; }
                sleep 0.1
            done
            [ $grown = 1 ] || { stop; echo "the program never took in its new size (window ${WIDTH}x${HEIGHT})"; exit 1; }
            echo "grown to ${WIDTH}x${HEIGHT}"
        else
            # The program fits its window to the screen before showing it; a busy machine is
            # given time for it all the same.
            for _ in $(seq 1 300); do
                eval "$(geometry)"
                [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1920 ] && [ $((Y + HEIGHT)) -le 1080 ] && break
                sleep 0.1
            done
            echo "window $X $Y $WIDTH $HEIGHT"
        fi
        stop
    '
}

grown="$(phase 2560x1600 grow)" || fail "first start: $grown"
echo "$grown"
out="$(phase 1920x1080 measure)" || fail "second start: $out"
echo "$out"
read -r _ x y w h <<< "$(echo "$out" | grep '^window')"
[ -n "${h:-}" ] || fail "no geometry"
[ "$h" -gt 900 ] || fail "the stored size was not used (window ${w}x${h})"
[ "$x" -ge 0 ] && [ "$y" -ge 0 ] || fail "window starts off the screen at $x,$y"
[ $((x + w)) -le 1920 ] && [ $((y + h)) -le 1080 ] || fail "window $w x $h at $x,$y does not fit 1920 x 1080"
echo "ok: the window fits the screen"
