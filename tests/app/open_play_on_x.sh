#!/bin/sh
# The real program on an X server: OPEN through Qt's file dialog, Play, OK, and SDL's disk driver
# must have written the file's samples, bit for bit. Skipped (77) without Xvfb or xdotool.
#   open_play_on_x.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool python3

start_x
wav="$tmp/one second.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"

# The folder of the file opened is remembered under the test's own config folder.
start_app "$app"
find_main

# OPEN tries again when a loaded machine dropped keystrokes; SDL creates the output file when
# OPEN sets the player up: by then the file dialog's modal loop is over and the window takes
# clicks again.
open_through_dialog "$wav"
retry 15 test -e "$out" || fail "OPEN did not set up the sound output"

click 9 43 35 10  # Play
# Played once the whole run is in the output and silence follows it.
retry 15 python3 "$helper" check "$wav" "$out" >/dev/null || {
    python3 "$helper" check "$wav" "$out"
    fail "the output does not hold the file's samples"
}

click 175 43 35 10  # OK
end_with_0 OK

python3 "$helper" check "$wav" "$out" || fail "the output does not hold the file's samples"
echo "PASS"
