#!/usr/bin/env bash
# stderr that takes nothing never holds up the player: with stderr a full pipe nobody reads, a
# file plays on and bus calls are answered; with a reader that goes away mid-file, the player
# plays on and ends as asked rather than by SIGPIPE.
#   blocked_stderr.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb dbus-daemon dbus-send python3

start_x
start_bus
# Nothing of the toolkit's own on stderr (its writes would wait on a full pipe): only the
# player's output is under test.
export XDG_RUNTIME_DIR="$tmp/runtime" QT_LOGGING_RULES="*=false"
mkdir -m 700 "$XDG_RUNTIME_DIR"
long="$tmp/ten seconds.wav"
python3 "$helper" make "$long" 10 || fail "could not write the test file"
uri="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$long")"
service=org.mpris.MediaPlayer2.brevitone
get() {  # get PROPERTY: its value in $value; a call not answered within 5 s fails the test
    dbus-send --session --print-reply --reply-timeout=5000 --dest=$service \
        /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
        string:org.mpris.MediaPlayer2.Player string:"$1" >"$tmp/reply" 2>&1 ||
        fail "no answer to Get $1 ($what): $(cat "$tmp/reply")"
    value=$(awk '/variant/ {print $NF}' "$tmp/reply" | tr -d '"')
}
# start_with_stderr FIFO: the program, its stderr the FIFO.
start_with_stderr() {
    SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" "$app" >"$tmp/app.log" 2>"$1" &
    app_pid=$!
    retry 10 sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:$service | grep -q 'boolean true'" ||
        fail "brevitone is not on the bus ($what)"
    dbus-send --session --print-reply --reply-timeout=5000 --dest=$service \
        /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.OpenUri string:"$uri" \
        >"$tmp/reply" 2>&1 || fail "OpenUri not answered ($what): $(cat "$tmp/reply")"
}
# plays_past MICROSECONDS: the position gets there, every Get answered on the way.
plays_past() {
    local tries=150
    while get Position && [ "$value" -lt "$1" ]; do
        get PlaybackStatus
        [ "$value" = Playing ] || fail "stopped before $1 us ($what)"
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "the position did not reach $1 us ($what)"
        sleep 0.1
    done
}

what="stderr a full pipe nobody reads"
mkfifo "$tmp/full"
exec 7<>"$tmp/full"  # held open, never read
python3 - "$tmp/full" <<'PY' || fail "could not fill the pipe"
import errno, os, sys
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NONBLOCK)
try:
    while True:
        os.write(fd, b"#" * 4096)
except BlockingIOError:
    pass
PY
start_with_stderr "$tmp/full"
plays_past 3000000
kill -TERM "$app_pid"
end_app 10 "SIGTERM ($what)"
[ "$status" -eq 0 ] || fail "status $status ($what)"
exec 7<&-

what="a reader that goes away mid-file"
mkfifo "$tmp/gone"
cat "$tmp/gone" >"$tmp/heard" &
reader=$!
pids="$pids $reader"
start_with_stderr "$tmp/gone"
plays_past 1500000
retry 10 grep -q "Samples Played" "$tmp/heard" || fail "nothing reached the reader ($what)"
kill "$reader"
wait "$reader" 2>/dev/null
plays_past 3500000
kill -TERM "$app_pid"
end_app 10 "SIGTERM ($what)"
[ "$status" -eq 0 ] || fail "status $status ($what)"
echo "PASS"
