#!/usr/bin/env bash
# The X servers the tests run on keep a client that is still starting.
#
# Xvfb resets itself when its last client leaves, unless started with -noreset, and a reset
# closes every connection the server has accepted, also one whose program has not yet sent its
# connection setup. That program's first write then meets a closed socket and SIGPIPE ends it
# before it has printed anything. Test programs start and end side by side all through a run,
# and a loaded machine now and then holds one up between its connect and that first write.
#
# 1. Every place that starts Xvfb for the tests, or for the project's scripts, passes -noreset.
# 2. The start is replayed: a client holds the display alone; a test program connects, strace
#    stops it before its first write (as a busy scheduler may), and the holder leaves. On a server
#    started with the tests' arguments the program runs its test and passes; on one that
#    resets, SIGPIPE ends it (which shows the replay still meets the fault it guards against).
#
# $1 = the source tree, $2 = the test program, $3 = the tests' Xvfb arguments.
set -u
source_dir="$1"
program="$2"
server_args="$3"

fail() { echo "FAIL: $*"; exit 1; }

# 1. Every Xvfb the tree starts (xvfb-run with server arguments, or Xvfb itself) passes -noreset,
#    in its own line or in the variable that line passes. This script is left out: it starts a
#    server that resets on purpose.
bad=""
while IFS= read -r hit; do
    file="${hit%%:*}"
    line="${hit#*:}"; line="${line#*:}"
    case "$line" in *-noreset*) continue ;; esac
    variable="$(sed -nE 's/.*-s +"?\$\{?([A-Za-z_][A-Za-z0-9_]*).*/\1/p' <<< "$line")"
    if [ -n "$variable" ] && grep -qE "^[[:space:]]*((local +)?$variable=|set\\($variable ).*-noreset" "$file"; then
        continue
    fi
    bad+="$hit"$'\n'
done < <(grep -rnE --include='*.sh' --include='*.cmake' --include='CMakeLists.txt' \
              -e 'xvfb-run +-' -e '(^|[^[:alnum:]_/-])Xvfb +:' \
              "$source_dir/scripts" "$source_dir/tests" "$source_dir/cmake" "$source_dir/bench" "$source_dir/CMakeLists.txt" \
          | grep -v "^[^:]*x_display_keeps_starting_clients.sh:" | grep -vE '^[^:]*:[0-9]+: *#')
[ -z "$bad" ] || fail "an X server started without -noreset: $bad"
case " $server_args " in *" -noreset "*) ;; *) fail "the tests' own Xvfb arguments lack -noreset: $server_args" ;; esac
echo "ok: every X server the tree starts keeps its clients"

# 2. The replay needs strace and permission to trace.
command -v strace > /dev/null || fail "strace is missing (scripts/setup-deps.sh installs it)"
if ! strace -o /dev/null true 2> /dev/null; then
    echo "replay skipped: this machine does not let a process be traced"
    exit 0
fi

# The leak checker cannot run under a tracer; the suite's own run of that test checks for leaks.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# $1 = Xvfb arguments; prints the program's exit code. Every step waits on a condition (bounded
# at 60 s), never on time: the program's stop, the server's accept, the server's close.
replay() {
    WORK="$work" PROGRAM="$program" xvfb-run -a -s "$1" bash -c '
        wait_for() { for _ in $(seq 1 1200); do eval "$1" && return 0; sleep 0.05; done; echo "never: $1" >&2; return 1; }
        holder="" tracer=""
        # Ends the replay with a code of its own (90s), leaving no process behind.
        give_up() {
            [ -n "$tracer" ] && kill -9 $(pgrep -P $tracer) $tracer 2> /dev/null
            [ -n "$holder" ] && kill $holder 2> /dev/null
            echo "$1"
            exit 0
        }
        xvfb=$(pgrep -f "^Xvfb $DISPLAY( |\$)" | head -n1)
        # The connections the server holds (its listening sockets included).
        connections() { ls -l /proc/$xvfb/fd 2> /dev/null | grep -c "socket:"; }

        # The holder: connected before the program, and then the display'"'"'s only client.
        xprop -root -spy WM_NAME > "$WORK/holder.txt" 2>&1 &
        holder=$!
        wait_for "[ -s \"$WORK/holder.txt\" ]" || give_up 99
        before=$(connections)

        # strace stops the program right after the X library has found its new connection
        # ready for writing, before it writes its connection setup.
        rm -f "$WORK/strace.txt" "$WORK/program.txt"
        strace -o "$WORK/strace.txt" -e trace=connect,poll,writev -e signal=SIGPIPE,SIGSTOP \
            -e inject=poll:signal=SIGSTOP:when=1 \
            "$PROGRAM" --gtest_filter=LoggerFixture.aLogBeginsWithItsHeaderAndEndsWithTheExitLine \
            > "$WORK/program.txt" 2>&1 &
        tracer=$!
        wait_for "grep -q \"^--- stopped by SIGSTOP\" \"$WORK/strace.txt\"" || give_up 98
        fd=$(sed -nE "s/^connect\(([0-9]+), .*X11-unix.* = 0$/\1/p" "$WORK/strace.txt")
        grep -B1 "^--- SIGSTOP" "$WORK/strace.txt" | head -n 1 | grep -q "^poll(\[{fd=$fd, events=POLLIN|POLLOUT}" \
            || { echo "stopped elsewhere: $(cat "$WORK/strace.txt")" >&2; give_up 97; }

        # The server accepts the connection; then the holder leaves, and the server closes it.
        wait_for "[ \$(connections) -gt $before ]" || give_up 96
        kill $holder
        wait $holder 2> /dev/null
        wait_for "[ \$(connections) -le $before ]" || give_up 95

        kill -CONT $(pgrep -P $tracer)
        wait $tracer
        echo $?
    ' 2>> "$work/replay-errors.txt"
}

kept="$(replay "$server_args")"
[ "$kept" = 0 ] || { cat "$work/replay-errors.txt" "$work/program.txt" 2> /dev/null | tail -n 20; fail "on the tests' server the held-up start ended with $kept, expected 0"; }
grep -q "PASSED" "$work/program.txt" || fail "on the tests' server the program did not pass its test"
echo "ok: on the tests' server a start held up while the last other client leaves runs its test"

reset_args="$(sed -e 's/ *-noreset//' <<< "$server_args")"
dropped="$(replay "$reset_args")"
[ "$dropped" = 141 ] || { cat "$work/replay-errors.txt" 2> /dev/null | tail -n 20; fail "on a resetting server the held-up start ended with $dropped, expected SIGPIPE (141)"; }
[ -s "$work/program.txt" ] && fail "on a resetting server the program printed before it ended"
echo "ok: on a resetting server the same start is ended by SIGPIPE before it prints anything"
