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

# Keystrokes sent while a loaded machine is still mapping the file dialog can land in the old
# window, so OPEN is tried again when the program refused what it got.
refusals() { grep -c "Open Wave File Failed!" "$tmp/app.log"; }
# SDL creates the output file when OPEN sets the player up: by then the file dialog's modal loop
# is over and the window takes clicks again.
opened_or_refused() { test -e "$out" || [ "$(refusals)" -gt "$1" ]; }
attempt=1
while :; do
    before=$(refusals)
    open_through_dialog "$wav"
    retry 15 opened_or_refused "$before" || fail "OPEN did not set up the sound output"
    test -e "$out" && break
    [ "$attempt" -lt 3 ] || fail "OPEN refused the file $attempt times"
    echo "OPEN refused what the dialog gave it; again"
    # The refusal is shown in a message box over the window: close it first.
    for w in $(xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null); do
        [ "$w" != "$main" ] && xdotool windowfocus --sync "$w" key Return
    done
    attempt=$((attempt + 1))
done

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
