#!/bin/sh
# The real program on an X server and a private sound server: OPEN through Qt's file dialog,
# Play until the tap hears it, then SIGTERM (a desktop logging out): the program must end with
# status 0. Skipped (77) without Xvfb, xdotool, python3, pulseaudio or parec.
#   sigterm_on_x.sh PATH/TO/brevitone
set -u
app=$1
here=$(dirname "$0")
. "$here/../support/x_session.sh"
need Xvfb xdotool python3
. "$here/../support/pulse_server.sh"
pulse_available || { echo "SKIP: pulseaudio or parec is not installed"; exit $skip; }

pulse_start bt_s16le_2ch_44100:s16le:44100:2 || fail "the sound server did not start"
start_x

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
env -u SDL_AUDIODRIVER XDG_CONFIG_HOME="$tmp/config" "$app" >"$tmp/app.log" 2>&1 &
app_pid=$!

find_main
# The tap has heard sound: some sample that is not zero.
heard() { python3 -c "import sys; sys.exit(0 if any(open('$tmp/tap.raw','rb').read()) else 1)"; }

attempt=1
while :; do
    open_through_dialog "$wav"
    # OPEN opens the output: the server has the program's stream once the file is open.
    retry 5 sh -c "pactl list short sink-inputs | grep -q ." || fail "OPEN opened no stream"
    click 9 43 35 10  # Play
    retry 5 heard && break
    [ "$attempt" -lt 3 ] || fail "nothing was heard after $attempt OPEN and Play"
    echo "nothing heard; OPEN again"
    attempt=$((attempt + 1))
done

kill -TERM "$app_pid"
end_with_0 SIGTERM
echo "PASS"
