#!/bin/sh
# The real program on an X server and a private sound server: OPEN through Qt's file dialog,
# Play until the tap hears it, then SIGTERM (a desktop logging out): the program must end with
# status 0. Skipped (77) without Xvfb, xdotool, python3, pulseaudio or parec.
#   sigterm_on_x.sh PATH/TO/brevitone
set -u
app=$1
here=$(dirname "$0")
skip=77

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit $skip; }
done
. "$here/../support/pulse_server.sh"
pulse_available || { echo "SKIP: pulseaudio or parec is not installed"; exit $skip; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-term.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    pulse_stop
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
fail() {
    echo "FAIL: $*"
    [ -s "$tmp/app.log" ] && { echo "--- program output:"; cat "$tmp/app.log"; }
    exit 1
}
retry() {  # SECONDS command...: every 0.2 s until it succeeds
    tries=$(($1 * 5))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

pulse_start bt_s16le_2ch_44100:s16le:44100:2 || fail "the sound server did not start"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
retry 10 test -s "$tmp/display" || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

# Ten seconds of a tone: longer than the test, so the program is still playing at the signal.
wav="$tmp/tone.wav"
python3 - "$wav" <<'EOF' || fail "could not write the test file"
import math, struct, sys
rate, frames = 44100, 441000
data = b"".join(struct.pack("<hh", v, v) for v in
                (int(8000 * math.sin(2 * math.pi * 440 * i / rate)) or 1 for i in range(frames)))
fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data)
EOF

pulse_capture bt_s16le_2ch_44100 "$tmp/tap.raw"
# The program's own choice of output: the private server, as PULSE_SERVER names it.
env -u SDL_AUDIODRIVER QT_QPA_PLATFORM=xcb "$app" >"$tmp/app.log" 2>&1 &
app_pid=$!

find_window() {
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        echo "$w"
        return 0
    done
    return 1
}
retry 20 find_window Brevitone >"$tmp/main" || fail "no Brevitone window"
main=$(cat "$tmp/main")
eval "$(xdotool getwindowgeometry --shell "$main")"
click() {  # x y width height, in the template's dialog units (217 x 62)
    px=$(((2 * $1 + $3) * WIDTH / (2 * 217)))
    py=$(((2 * $2 + $4) * HEIGHT / (2 * 62)))
    xdotool mousemove --window "$main" "$px" "$py" click 1
}
open_through_dialog() {
    click 8 8 27 15  # OPEN
    retry 15 find_window Open >"$tmp/dialog" || fail "the file dialog did not open"
    dialog=$(cat "$tmp/dialog")
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    retry 10 sh -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $dialog ]" ||
        fail "the file dialog did not take the keyboard"
    xdotool mousemove 1023 767  # not over the completer's list
    xdotool type --delay 10 "$wav"
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
        fail "the file dialog did not close"
}
# The tap has heard sound: some sample that is not zero.
heard() { python3 -c "import sys; sys.exit(0 if any(open('$tmp/tap.raw','rb').read()) else 1)"; }

attempt=1
while :; do
    open_through_dialog
    sleep 0.5
    click 9 43 35 10  # Play
    retry 5 heard && break
    [ "$attempt" -lt 3 ] || fail "nothing was heard after $attempt OPEN and Play"
    echo "nothing heard; OPEN again"
    attempt=$((attempt + 1))
done

kill -TERM "$app_pid"
retry 10 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after SIGTERM"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
