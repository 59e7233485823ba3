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
#    holds its first write back (as a busy scheduler may), and the holder leaves. On a server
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

# $1 = Xvfb arguments; prints the program's exit code.
replay() {
    WORK="$work" PROGRAM="$program" xvfb-run -a -s "$1" bash -c '
        # The holder: connected before the program, and then the display'"'"'s only client.
        xprop -root -spy WM_NAME > "$WORK/holder.txt" 2>&1 &
        holder=$!
        for _ in $(seq 1 600); do [ -s "$WORK/holder.txt" ] && break; sleep 0.05; done
        [ -s "$WORK/holder.txt" ] || { echo "holder never connected" >&2; kill $holder; echo 99; exit 0; }

        # The program connects at once and sends its setup 4 s later.
        rm -f "$WORK/strace.txt"
        strace -o "$WORK/strace.txt" -e trace=connect,writev -e signal=SIGPIPE \
            -e inject=writev:delay_enter=4000000:when=1 \
            "$PROGRAM" --gtest_filter=LoggerFixture.PluginLoggerThreadsLogSafelyWhileLoggersComeAndGo \
            > "$WORK/program.txt" 2>&1 &
        program=$!
        for _ in $(seq 1 600); do grep -q "X11-unix.*= 0" "$WORK/strace.txt" 2> /dev/null && break; sleep 0.05; done
        grep -q "X11-unix.*= 0" "$WORK/strace.txt" 2> /dev/null || { echo "the program never connected" >&2; }

        # The server accepts the connection at its next wake-up; then the holder leaves.
        sleep 1
        kill $holder
        wait $holder 2> /dev/null
        wait $program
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
