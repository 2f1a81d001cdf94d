#!/usr/bin/env bash
# The media-player interface's Volume on the real program, driven by playerctl: on the sound
# server it is the stream's volume there (read back as set, and kept for the next file's
# stream); where the output takes none (SDL), a Set is refused and Volume reads 1.
#   volume_playerctl.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
here=$(dirname "$0")
. "$here/../support/x_session.sh"
need Xvfb dbus-daemon playerctl pactl python3
. "$here/../support/pulse_server.sh"
pulse_available || { echo "SKIP: pulseaudio or parec is not installed"; exit $skip; }

pulse_start bt_s16:s16le:44100:2 || fail "the sound server did not start"
start_x
start_bus
long="$tmp/ten seconds.wav"
other="$tmp/other.wav"
python3 "$helper" make "$long" 10 && python3 "$helper" make "$other" 10 ||
    fail "could not write the test files"
uri() { echo "file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1")"; }
pc() { playerctl --player=brevitone "$@" 2>>"$tmp/playerctl.log"; }
volume_is() {
    [ "$(pc volume)" = "$1" ] || fail "Volume reads '$(pc volume)', not $1 (after: $step)"
}
# The stream's volume on the server, as pactl shows it (the raw value of its first channel).
server_volume() {
    pactl list sink-inputs | sed -n 's/^[[:space:]]*Volume: [a-z-]*: *\([0-9]*\) .*/\1/p' | head -n 1
}
server_is() {  # server_is LINEAR: the stream's volume is PulseAudio's value for it
    want=$(python3 -c "import sys; print(round(float(sys.argv[1]) ** (1 / 3) * 65536))" "$1")
    retry 5 sh -c "v=\$(pactl list sink-inputs | sed -n 's/^[[:space:]]*Volume: [a-z-]*: *\([0-9]*\) .*/\1/p' | head -n 1); [ -n \"\$v\" ] && [ \$((v - $want)) -le 1 ] && [ \$(($want - v)) -le 1 ]" ||
        fail "the stream's volume on the server is '$(server_volume)', not $want (after: $step)"
}

env -u SDL_AUDIODRIVER XDG_CONFIG_HOME="$tmp/config" "$app" >"$tmp/app.log" 2>&1 &
app_pid=$!
retry 10 sh -c "playerctl -l 2>/dev/null | grep -qx brevitone" || fail "brevitone is not on the bus"
step="no file open"
pc volume 0.3
volume_is 1.000000

step="open"
pc open "$(uri "$long")"
retry 5 sh -c "[ \"\$(playerctl --player=brevitone status 2>/dev/null)\" = Playing ]" ||
    fail "the file does not play"
volume_is 1.000000
step="volume 0.3"
pc volume 0.3
volume_is 0.300000
server_is 0.3
step="the next file"
pc open "$(uri "$other")"
retry 5 sh -c "[ \"\$(playerctl --player=brevitone metadata xesam:title 2>/dev/null)\" = other ]" ||
    fail "the second file did not open"
volume_is 0.300000
server_is 0.3
step="volume -1 (0, as MPRIS asks)"
pc volume -- -1
volume_is 0.000000
server_is 0
kill -TERM "$app_pid"
end_with_0 "SIGTERM"

# SDL plays the samples as they are: no volume to set.
start_app "$app" "$long"
retry 10 sh -c "playerctl -l 2>/dev/null | grep -qx brevitone" || fail "brevitone is not on the bus"
retry 5 sh -c "[ \"\$(playerctl --player=brevitone status 2>/dev/null)\" = Playing ]" ||
    fail "the file does not play on SDL"
step="volume 0.3 on SDL"
pc volume 0.3
volume_is 1.000000
grep -q "takes no volume" "$tmp/playerctl.log" || fail "playerctl heard no refusal on SDL"
kill -TERM "$app_pid"
end_with_0 "SIGTERM"
echo "PASS"
