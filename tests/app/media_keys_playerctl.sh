#!/usr/bin/env bash
# The media-player interface (MPRIS 2) driven by playerctl, a real client, against the real
# program on a private session bus under its own X server: OpenUri, play, pause, play-pause,
# stop, seeks, metadata and the status after each; the signals the desktop's applets follow;
# and what reached SDL's disk output.
#   media_keys_playerctl.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool dbus-daemon dbus-monitor playerctl python3

start_x
start_bus
dbus-monitor --session "type='signal',path='/org/mpris/MediaPlayer2'" >"$tmp/signals" 2>&1 &
pids="$pids $!"

long="$tmp/ten seconds.wav"
short="$tmp/one second.wav"
python3 "$helper" make "$long" 10 && python3 "$helper" make "$short" ||
    fail "could not write the test files"
start_app "$app"

pc() { playerctl --player=brevitone "$@" 2>>"$tmp/playerctl.log"; }
is() {  # is STATUS: the player reports it (soon)
    retry 5 sh -c "[ \"\$(playerctl --player=brevitone status 2>/dev/null)\" = $1 ]" ||
        fail "status is '$(pc status)', not $1 (after: $step)"
}
# seconds_between LOW HIGH: the position lies in [LOW, HIGH].
position_between() {
    p=$(pc position)
    python3 -c "import sys; sys.exit(not ($1 <= float(sys.argv[1]) <= $2))" "$p" ||
        fail "position $p not in [$1, $2] (after: $step)"
}

step="start-up"
retry 10 sh -c "playerctl -l 2>/dev/null | grep -qx brevitone" || fail "brevitone is not on the bus"
is Stopped
[ -z "$(pc metadata xesam:title)" ] || fail "a title before any file: $(pc metadata)"
step="play with no file"
pc play
is Stopped

step="open (OpenUri)"
pc open "file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$long")"
is Playing
[ "$(pc metadata mpris:length)" = 10000000 ] || fail "length: $(pc metadata)"
[ "$(pc metadata xesam:title)" = "ten seconds" ] || fail "title: $(pc metadata)"
[ "$(pc metadata xesam:url)" = "file://${long// /%20}" ] || fail "url: $(pc metadata)"

step="pause"
pc pause
is Paused
before=$(pc position)
sleep 0.3
[ "$(pc position)" = "$before" ] || fail "the position moves while paused"

step="play-pause (from paused)"
pc play-pause
is Playing
step="play-pause (from playing)"
pc play-pause
is Paused
step="play"
pc play
is Playing

step="seek to 5 s (SetPosition)"
pc position 5
position_between 5 6.5
is Playing
step="seek back 2 s (Seek)"
pc position 2-
position_between 3 4.5
step="seek past the end (ignored)"
pc position 60
position_between 3 5
is Playing
# A seek on the window's own slider (a click in its channel, after the thumb): the window tells
# the desktop, which sends the bus's Seeked for it.
step="a click in the slider's channel"
find_main
seeked=$(grep -c 'member=Seeked' "$tmp/signals")
click 186 28 4 15
retry 5 sh -c "[ \$(grep -c 'member=Seeked' '$tmp/signals') -gt $seeked ]" ||
    fail "no Seeked for a seek on the window's slider"
is Playing

step="stop"
pc stop
is Stopped
position_between 0 0
step="play after stop"
pc play
is Playing
position_between 0 1.5

# A second file through OpenUri plays to its end by itself: the output holds exactly it (SDL's
# disk output starts afresh with each file), and the status follows the stop at the end.
step="open the short file, to its end"
pc open "file://${short// /%20}"
# The file opens once the call is answered.
retry 5 sh -c "[ \"\$(playerctl --player=brevitone metadata xesam:title 2>/dev/null)\" = 'one second' ]" ||
    fail "title: $(pc metadata)"
retry 10 python3 "$helper" check "$short" "$out" >/dev/null ||
    { python3 "$helper" check "$short" "$out"; fail "the output does not hold the short file"; }
is Stopped

step="a URI that is not a file"
pc open "http://example.invalid/x.wav"
[ "$(pc metadata xesam:title)" = "one second" ] || fail "a remote URI replaced the file"

# One Seeked for each seek made (SetPosition to 5 s, Seek back, the window's own), none for the
# ignored one, for a Stop or for a new file; the first says where it went.
[ "$(grep -c 'member=Seeked' "$tmp/signals")" -eq 3 ] ||
    { grep -A1 'member=Seeked' "$tmp/signals"; fail "not one Seeked per seek"; }
grep -A1 'member=Seeked' "$tmp/signals" | grep -m1 int64 | grep -q 'int64 5000000$' ||
    fail "the first Seeked is not at 5 s: $(grep -A1 -m1 'member=Seeked' "$tmp/signals")"
for s in Playing Paused Stopped; do
    grep -A8 'member=PropertiesChanged' "$tmp/signals" | grep -q "string \"$s\"" ||
        fail "no PropertiesChanged to $s"
done

step="a second window (--new-window)"
SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$tmp/config" "$app" --new-window >"$tmp/second.log" 2>&1 &
second=$!
pids="$pids $second"
retry 10 sh -c "playerctl -l 2>/dev/null | grep -qx brevitone.instance$second" ||
    fail "the second window is not on the bus as brevitone.instance$second: $(playerctl -l)"
[ "$(pc metadata xesam:title)" = "one second" ] || fail "the first window lost its name"
kill -TERM "$second"

step="SIGTERM"
kill -TERM "$app_pid"
end_app 5
[ "$status" -eq 0 ] || fail "SIGTERM: status $status"
echo "PASS"
