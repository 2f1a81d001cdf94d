#!/usr/bin/env bash
# One window for the desktop, on a private session bus: a second launch with a file (a relative
# name, from another folder) hands it to the running window, which plays it, and exits 0; one
# without a file brings the window forward and exits 0; one with a URI the player cannot open
# exits 0 and the running window shows the refusal. --new-window keeps a window of its own, and
# without a session bus every launch has its own window.
#   second_launch.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool dbus-daemon dbus-send playerctl python3

start_x
start_bus
mkdir -p "$tmp/elsewhere"
wav="$tmp/elsewhere/one second.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.brevitone.Brevitone 2>/dev/null |
        grep -q 'boolean true'
}
windows() { xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null | wc -l; }

start_app "$app"
find_main
retry 10 owned || fail "the running window does not own org.brevitone.Brevitone"

# second ARGS...: a second launch, from the file's folder; its status in $rc.
second() {
    (cd "$tmp/elsewhere" && SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" \
        timeout 20 "$app" "$@" >"$tmp/second.log" 2>&1)
    rc=$?
}
second "one second.wav"
[ "$rc" -eq 0 ] || { cat "$tmp/second.log"; fail "the second launch with a file: status $rc"; }
retry 15 python3 "$helper" check "$wav" "$out" >/dev/null ||
    fail "the running window did not play the file handed to it"
[ "$(playerctl -l 2>/dev/null)" = brevitone ] || fail "players on the bus: $(playerctl -l)"
[ "$(windows)" -eq 1 ] || fail "$(windows) windows after the hand-over"

second
[ "$rc" -eq 0 ] || fail "the second launch without a file: status $rc"
[ "$(windows)" -eq 1 ] || fail "$(windows) windows after a launch without a file"

second "http://example.invalid/a.wav"
[ "$rc" -eq 0 ] || fail "the second launch with a remote URI: status $rc"
retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -eq 2 ]" ||
    fail "the running window shows no refusal of the remote URI"
grep -q "not a local file: http://example.invalid/a.wav" "$tmp/app.log" ||
    fail "the running window did not say what it refused"

# A launch while that box is up gets a window of its own rather than a file lost under it.
second_pid=""
(cd "$tmp/elsewhere" && SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" \
    exec "$app" "one second.wav" >"$tmp/busy.log" 2>&1) &
second_pid=$!
pids="$pids $second_pid"
retry 10 grep -q "did not take the file" "$tmp/busy.log" ||
    { cat "$tmp/busy.log"; fail "a launch under the box did not say it opens its own window"; }
kill -0 "$second_pid" 2>/dev/null || fail "the launch under the box did not keep a window"
kill -TERM "$second_pid"
close_boxes

(SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" exec "$app" --new-window >"$tmp/new.log" 2>&1) &
own=$!
pids="$pids $own"
retry 10 sh -c "playerctl -l 2>/dev/null | grep -qx brevitone.instance$own" ||
    fail "--new-window did not keep a window of its own: $(playerctl -l)"
kill -TERM "$own"
kill -TERM "$app_pid"
end_with_0 "SIGTERM"

# No session bus: each launch has its own window.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
start_app "$app"
first=$app_pid
find_main
(SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" exec "$app" "$wav" >"$tmp/nobus.log" 2>&1) &
app_pid=$!
retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -eq 2 ]" ||
    fail "without a bus the second launch has no window of its own"
kill -TERM "$app_pid"
end_with_0 "SIGTERM to the second window"
app_pid=$first
kill -TERM "$app_pid"
end_with_0 "SIGTERM to the first window"
echo "PASS"
