# Sourced by the tests of the real program: a private X server (and, on request, a private
# session bus) of their own, the program under them, its window driven with xdotool, and
# clean-up of everything started (a private sound server too, when pulse_server.sh is sourced).
#   . tests/support/x_session.sh; need TOOL...; start_x; [start_bus]; start_app ARGS...
#   find_main; click X Y W H; open_through_dialog PATH; ...; end_app SECONDS [WHAT]
skip=77
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-test.XXXXXX")
# Never the desktop's own session bus: a program there would hand its files to a window the
# user (or another test) runs. start_bus gives a private one.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-session-bus"
pids=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    command -v pulse_stop >/dev/null 2>&1 && pulse_stop
    for p in $pids; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
# A signal exits, so that the EXIT trap runs.
trap 'exit 1' INT TERM HUP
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
# Its count is local: a retried command may retry in turn (dash and bash both have local).
retry() {
    local tries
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
# -noreset: by default the server resets when its last client leaves and drops whoever connects
# meanwhile; a helper such as xprop (or the accessibility launcher) leaving then loses the next.
start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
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

# start_openbox [ARGS...]: a window manager with its own settings only, none of the machine's
# user, ready (its check window on the root) before anything maps. Focus then goes through it.
start_openbox() {
    HOME=$tmp XDG_CONFIG_HOME=$tmp openbox "$@" >"$tmp/wm.log" 2>&1 &
    pids="$pids $!"
    retry 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
        { cat "$tmp/wm.log"; fail "the window manager did not start"; }
    focus=windowactivate
}

# start_app PROGRAM ARGS...: SDL's disk driver writes what plays to $out.
out="$tmp/out.raw"
start_app() {
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" XDG_CONFIG_HOME="$tmp/config" \
        "$@" >"$tmp/app.log" 2>&1 &
    app_pid=$!
}

# end_app SECONDS [WHAT]: waits for the program to end (after WHAT); its exit status in $status.
end_app() {
    # Its output elsewhere: a sleep left behind must not hold the test's output open.
    (sleep "$1" && kill -9 "$app_pid" 2>/dev/null) >/dev/null 2>&1 &
    watchdog=$!
    wait "$app_pid"
    status=$?
    # KILL: a subshell just forked may still hold this shell's traps, and TERM would run them.
    kill -9 "$watchdog" 2>/dev/null
    app_pid=""
    [ "$status" -ne 137 ] || fail "the program did not end within $1 s${2:+ after $2}"
}
# end_with_0 WHAT: the program ends within 10 s of WHAT, with status 0.
end_with_0() {
    end_app 10 "$1"
    [ "$status" -eq 0 ] || fail "the program ended with status $status after $1"
}

# find_window TITLE: prints the first visible window with exactly that title.
find_window() {
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        echo "$w"
        return 0
    done
    return 1
}

# find_main: waits for the program's window; its id in $main, its size in pixels in
# $main_width and $main_height.
find_main() {
    retry 20 find_window Brevitone >"$tmp/main" || fail "no Brevitone window"
    main=$(cat "$tmp/main")
    eval "$(xdotool getwindowgeometry --shell "$main")"
    main_width=$WIDTH
    main_height=$HEIGHT
}

# click X Y WIDTH HEIGHT: the centre of a control given in dialog units of the 217 x 62
# template. The window is the template turned into pixels, so each axis scales by its own ratio.
click() {
    px=$(((2 * $1 + $3) * main_width / (2 * 217)))
    py=$(((2 * $2 + $4) * main_height / (2 * 62)))
    xdotool mousemove --window "$main" "$px" "$py" click 1
}

# with_popup COMMAND...: runs the command (a key or a click that opens a menu) and waits until
# the popup is mapped: one more visible window of the program's class; false after 5 s.
with_popup() {
    local before
    before=$(xdotool search --onlyvisible --class '^brevitone$' 2>/dev/null | wc -l)
    "$@"
    retry 5 sh -c "[ \"\$(xdotool search --onlyvisible --class '^brevitone\$' 2>/dev/null | wc -l)\" -gt $before ]"
}

# How a window is given the keyboard: windowfocus on a bare X server; a script that runs a
# window manager sets focus=windowactivate, so that the manager agrees.
focus=windowfocus

# open_through_dialog PATH: one OPEN through Qt's file dialog, the path typed into its name box.
# A loaded machine can drop keystrokes while the dialog maps: the program then refuses a name
# that was never typed and shows its box. That box is closed and OPEN tried again (three times
# at most); a refusal of PATH itself is the program's answer and is kept.
open_through_dialog() {
    local attempt=1 before
    while :; do
        before=$(refusals)
        type_into_dialog "$1"
        retry 1 sh -c "[ \"\$(grep -c 'Open Wave File Failed!' '$tmp/app.log')\" -gt $before ]" ||
            return 0
        grep "Open Wave File Failed!" "$tmp/app.log" | tail -n 1 >"$tmp/refusal"
        grep -qF "Open Wave File Failed! $1:" "$tmp/refusal" && return 0
        cat "$tmp/refusal"
        [ "$attempt" -lt 3 ] || fail "OPEN refused what the dialog gave it $attempt times"
        echo "OPEN refused what the dialog gave it; again"
        close_boxes
        attempt=$((attempt + 1))
    done
}
refusals() {
    n=$(grep -c "Open Wave File Failed!" "$tmp/app.log" 2>/dev/null)
    echo "${n:-0}"
}
# Closes the message boxes over the main window (windows of the program's title but its own).
close_boxes() {
    for w in $(xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null); do
        [ "$w" != "$main" ] && xdotool "$focus" --sync "$w" key Return 2>/dev/null
    done
    retry 5 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -le 1 ]"
}
type_into_dialog() {
    click 8 8 27 15  # OPEN
    retry 15 find_window Open >"$tmp/dialog" || fail "the file dialog did not open"
    dialog=$(cat "$tmp/dialog")
    xdotool "$focus" --sync "$dialog" 2>/dev/null
    retry 10 sh -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $dialog ]" ||
        fail "the file dialog did not take the keyboard"
    # The file-name box has the focus. The pointer goes to a corner: hovering over the name
    # completer's list would make Return take the entry under it instead of the typed name.
    xdotool mousemove 1023 767
    xdotool type --delay 10 "$1"
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
        fail "the file dialog did not close"
}
