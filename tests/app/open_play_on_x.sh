#!/bin/sh
# The real program on an X server: OPEN through Qt's file dialog, Play, OK, and SDL's disk driver
# must have written the file's samples, bit for bit. Skipped (77) without Xvfb or xdotool.
#   open_play_on_x.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
skip=77

for tool in Xvfb xdotool python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit $skip; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-x.XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    [ -s "$tmp/app.log" ] && { echo "--- program output:"; cat "$tmp/app.log"; }
    exit 1
}
# retry SECONDS command...: runs the command every 0.2 s until it succeeds; false once SECONDS
# have gone by without success.
retry() {
    tries=$(($1 * 5))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

# A free display number from the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
retry 10 test -s "$tmp/display" || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

wav="$tmp/one second.wav"
out="$tmp/out.raw"
python3 "$helper" make "$wav" || fail "could not write the test file"

# The folder of the file opened is remembered under the test's own config folder.
XDG_CONFIG_HOME="$tmp/config" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" \
    "$app" >"$tmp/app.log" 2>&1 &
app_pid=$!

find_window() {  # $1: exact title; prints the first visible window with it
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        echo "$w"
        return 0
    done
    return 1
}
retry 20 find_window Brevitone >"$tmp/main" || fail "no Brevitone window"
main=$(cat "$tmp/main")

# Button centres from the window's size and the template's (217 x 62 dialog units): the window is
# the template turned into pixels, so each axis scales by its own ratio.
eval "$(xdotool getwindowgeometry --shell "$main")"
click() {  # x y width height, in dialog units
    px=$(((2 * $1 + $3) * WIDTH / (2 * 217)))
    py=$(((2 * $2 + $4) * HEIGHT / (2 * 62)))
    xdotool mousemove --window "$main" "$px" "$py" click 1
}

# One OPEN through the file dialog. Keystrokes sent while a loaded machine is still mapping the
# dialog can land in the old window, so OPEN is tried again when the program refused what it got.
open_through_dialog() {
    click 8 8 27 15  # OPEN
    retry 15 find_window Open >"$tmp/dialog" || fail "the file dialog did not open"
    dialog=$(cat "$tmp/dialog")
    xdotool windowfocus --sync "$dialog" 2>/dev/null
    retry 10 sh -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $dialog ]" ||
        fail "the file dialog did not take the keyboard"
    # The file-name box has the focus. The pointer goes to a corner: hovering over the name
    # completer's list would make Return take the entry under it instead of the typed name.
    xdotool mousemove 1023 767
    xdotool type --delay 10 "$wav"
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
        fail "the file dialog did not close"
}
refusals() { grep -c "Open Wave File Failed!" "$tmp/app.log"; }
# SDL creates the output file when OPEN sets the player up: by then the file dialog's modal loop
# is over and the window takes clicks again.
opened_or_refused() { test -e "$out" || [ "$(refusals)" -gt "$1" ]; }
attempt=1
while :; do
    before=$(refusals)
    open_through_dialog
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
retry 10 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after OK"
wait "$app_pid"
status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"

python3 "$helper" check "$wav" "$out" || fail "the output does not hold the file's samples"
echo "PASS"
