# Sourced by the real-program tests: a private X server (and, on request, a private session
# bus) of their own, the program under them, and clean-up of everything started.
#   . session.sh; need TOOL...; start_x; [start_bus]; start_app ARGS...; ...; end_app
skip=77
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-test.XXXXXX")
pids=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$tmp/app.log" ] && { echo "--- program output:"; cat "$tmp/app.log"; }
    exit 1
}
need() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit $skip; }
    done
}
# retry SECONDS command...: the command every 0.1 s until it succeeds; false once SECONDS passed.
retry() {
    tries=$(($1 * 10))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}

# Xvfb picks a free display itself: a server that fails to start is never mistaken for another.
start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
    pids="$pids $!"
    retry 10 test -s "$tmp/display" || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
    DISPLAY=:$(cat "$tmp/display")
    export DISPLAY
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
}

start_bus() {
    dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$tmp/bus" 2>"$tmp/bus.log" &
    pids="$pids $!"
    retry 10 test -s "$tmp/bus" || { cat "$tmp/bus.log"; fail "dbus-daemon did not start"; }
    DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus")
    export DBUS_SESSION_BUS_ADDRESS
}

# start_app PROGRAM ARGS...: SDL's disk driver writes what plays to $out.
out="$tmp/out.raw"
start_app() {
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" XDG_CONFIG_HOME="$tmp/config" \
        "$@" >"$tmp/app.log" 2>&1 &
    app_pid=$!
}

# end_app SECONDS: waits for the program to end; its exit status in $status.
end_app() {
    (sleep "$1" && kill -9 "$app_pid" 2>/dev/null) &
    watchdog=$!
    wait "$app_pid"
    status=$?
    kill "$watchdog" 2>/dev/null
    app_pid=""
    [ "$status" -ne 137 ] || fail "the program did not end within $1 s"
}
