#!/usr/bin/env bash
# A file given on the command line, as a path and as the file:// URI a launcher passes (%U), is
# opened as OPEN opens it and played; SIGTERM while playing ends the program with status 0.
# No session bus: the program runs without its media-player interface and says nothing of it.
#   command_line_play.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb python3

start_x
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
wav="$tmp/one second.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"
played() { python3 "$helper" check "$wav" "$out" >/dev/null; }

# A plain path.
start_app "$app" "$wav"
retry 15 played || { python3 "$helper" check "$wav" "$out"; fail "the path was not played"; }
kill -TERM "$app_pid"
end_app 5
[ "$status" -eq 0 ] || fail "SIGTERM after playing: status $status"
grep -qx "lastFolder=$tmp" "$tmp/config/brevitone/brevitone.ini" 2>/dev/null ||
    fail "the file's folder was not remembered under XDG_CONFIG_HOME"
if grep -qi 'bus' "$tmp/app.log"; then fail "the program spoke of the missing bus"; fi

# The URI a launcher gives for %U, with its escapes; SIGTERM while it plays.
rm -f "$out"
long="$tmp/ten seconds.wav"
python3 "$helper" make "$long" 10 || fail "could not write the test file"
start_app "$app" "file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$long")"
sounding() { [ -s "$out" ] && [ "$(tr -d '\0' <"$out" | head -c 1 | wc -c)" -eq 1 ]; }
retry 15 sounding || fail "the URI was not played"
kill -TERM "$app_pid"
end_app 5
[ "$status" -eq 0 ] || fail "SIGTERM while playing: status $status"
grep -q "Open Wave File Failed" "$tmp/app.log" && fail "the URI was refused"

# A FIFO in place of the settings file: the file still plays, SIGTERM still ends the program,
# and the FIFO is left as it is.
rm -f "$out" "$tmp/config/brevitone/brevitone.ini"
mkfifo "$tmp/config/brevitone/brevitone.ini"
start_app "$app" "$wav"
retry 15 played || { python3 "$helper" check "$wav" "$out"; fail "not played with a FIFO as settings"; }
kill -TERM "$app_pid"
end_app 5 "SIGTERM with a FIFO as settings"
[ "$status" -eq 0 ] || fail "SIGTERM with a FIFO as settings: status $status"
[ -p "$tmp/config/brevitone/brevitone.ini" ] || fail "the FIFO in place of the settings was replaced"

# A URI that names no local file is refused with a word, and nothing is opened.
start_app "$app" "http://example.invalid/a.wav"
retry 10 grep -q "not a local file" "$tmp/app.log" || fail "a remote URI was not refused"
kill -INT "$app_pid"
end_app 5
[ "$status" -eq 0 ] || fail "SIGINT: status $status"
echo "PASS"
