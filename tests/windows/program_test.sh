#!/usr/bin/env bash
# The real program under Wine, driven as a person would: OPEN through the system's file dialog,
# Play, Pause, Play again (resumes), a click in the slider's channel (a seek), Stop, Play (from
# the start), About through the system menu and its OK, then OK: status 0. A file named on the
# command line plays by itself, the media keys pause, resume and stop it; an 8, a 16 and a
# 24-bit file so named play to their ends, as does a file dropped on the window; a file that is
# not WAV, and a file with no sound server to play on, each show a message box, and the program
# goes on. What the sink's monitor hears is the files' samples exactly (Wine mixes in float32 at
# the sink's rate, 48 kHz here), frame after frame: silence may come between (a pause, a loaded
# machine), but no changed, skipped-ahead or repeated stretch, and only the seek and the restart
# asked for.
# Skipped (77) without Wine.
#   program_test.sh BREVITONE.exe
set -u
exe=$1
. "$(dirname "$0")/wine_session.sh"
wine_need xdotool xwininfo xprop python3
[ -f "$exe" ] || fail "no $exe"

wine_prefix
start_x
start_wm
start_sound
mkdir -p "$tmp/music"
$check make "$tmp/music/long.wav" 16 6 || fail "could not write the test files"
for bits in 8 16 24; do
    $check make "$tmp/music/short $bits.wav" "$bits" 0.5 || fail "could not write the test files"
done
# ---- OPEN, Play, Pause, resume, seek, Stop, Play, About, OK ----
long=$tmp/music/long.wav
cap=$tmp/long.raw
pulse_capture bt_sink "$cap"
wine_run "$exe"
main_window

click_du 8 8 27 15  # OPEN
dialog=$(find_toplevel Open 15) || fail "the file dialog did not open"
timeout 5 xdotool windowactivate --sync "$dialog" 2>/dev/null
# The file name box has the keyboard.
xdotool type --delay 10 "$(windows_path "$long")"
xdotool key Return
retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
    fail "the file dialog did not close"

click_du 9 43 35 10  # Play
until_heard 24000 0 "$long" "$cap"
click_du 47 43 35 10  # Pause
until_heard 0 9600 "$long" "$cap"
paused_at=$last
click_du 9 43 35 10  # Play: resumes where the pause held it
until_heard $((paused_at + 24000)) 0 "$long" "$cap"
# A click in the channel right of the thumb: a page (2000 frames) on from the frame heard.
click_du 190 28 8 15
until_heard 0 0 "$long" "$cap" seek
until_heard $((last + 9600)) 0 "$long" "$cap" seek
click_du 84 43 35 10  # Stop
until_heard 0 9600 "$long" "$cap" seek
click_du 9 43 35 10  # Play: from the start
until_heard 24000 0 "$long" "$cap" seek restart
pulse_capture_stop
out=$($check check "$long" "$cap" seek restart) || fail "the sound is not the file's: $out"
echo "OPEN, Play, Pause, Play, seek, Stop, Play: $out"

# About: the system menu's last entry (after Wine's own).
about=
for attempt in 1 2 3; do
    timeout 5 xdotool windowactivate --sync "$main" 2>/dev/null
    xdotool key --delay 100 alt+space Up Return
    about=$(find_toplevel '关于 Brevitone' 5) && break
    xdotool key Escape
done
[ -n "$about" ] || fail "About did not open from the system menu"
timeout 5 xdotool windowactivate --sync "$about" 2>/dev/null
xdotool key Return
retry 10 sh -c "! xdotool search --onlyvisible --name '^关于 Brevitone\$' >/dev/null 2>&1" ||
    fail "About's OK did not close it"

click_du 175 43 35 10  # OK
end_with_0 "OK"

# ---- a file named on the command line plays; the media keys pause, resume and stop it ----
cap=$tmp/keys.raw
pulse_capture bt_sink "$cap"
wine_run "$exe" "$(windows_path "$long")"
main_window
until_heard 24000 0 "$long" "$cap"
xdotool key XF86AudioPlay  # play/pause: pauses
until_heard 0 9600 "$long" "$cap"
paused_at=$last
xdotool key XF86AudioPlay  # and resumes
until_heard $((paused_at + 24000)) 0 "$long" "$cap"
xdotool key XF86AudioStop
until_heard 0 9600 "$long" "$cap"
pulse_capture_stop
out=$($check check "$long" "$cap") || fail "the sound is not the file's: $out"
echo "command line, play/pause key twice, stop key: $out"
click_du 175 43 35 10  # OK
end_with_0 "OK after the media keys"

# ---- 8, 16 and 24-bit files named on the command line play to their end ----
for bits in 8 16 24; do
    file="$tmp/music/short $bits.wav"
    cap=$tmp/short$bits.raw
    pulse_capture bt_sink "$cap"
    wine_run "$exe" "$(windows_path "$file")"
    main_window
    until_heard $((48000 / 2 - 1)) 0 "$file" "$cap"
    pulse_capture_stop
    out=$($check check "$file" "$cap" complete) || fail "$bits-bit: the sound is not the file's: $out"
    echo "$bits-bit from the command line: $out"
    click_du 175 43 35 10  # OK
    end_with_0 "OK after the $bits-bit file"
done
# ---- a file dropped on the window from X (a file manager's drag and drop: Wine hands it to
# the program as the shell's WM_DROPFILES) plays to its end ----
file="$tmp/music/short 16.wav"
cap=$tmp/dropped.raw
pulse_capture bt_sink "$cap"
wine_run "$exe"
main_window
python3 "$(dirname "$0")/xdnd_drop.py" "$main" $((win_x + win_w / 2)) $((win_y + win_h / 2)) "$file" ||
    fail "the window did not take the drop"
until_heard $((48000 / 2 - 1)) 0 "$file" "$cap"
pulse_capture_stop
out=$($check check "$file" "$cap" complete) || fail "the dropped file: the sound is not the file's: $out"
echo "dropped on the window: $out"
click_du 175 43 35 10  # OK
end_with_0 "OK after the dropped file"
# ---- failures show in a message box over the window; OK closes it, the program goes on ----
# box_then_ok WHAT: the box (a second window of the program's title) comes, Return (its OK)
# closes it, and the player's OK ends the program with status 0.
box_then_ok() {
    local box=
    retry 15 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -ge 2 ]" ||
        fail "no message box for $1"
    for w in $(xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null); do
        [ "$w" != "$main" ] && box=$w
    done
    timeout 5 xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return
    retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -le 1 ]" ||
        fail "the box for $1 did not close"
    main_window
    click_du 175 43 35 10  # OK
    end_with_0 "OK after the box for $1"
}
head -c 1000 /dev/urandom >"$tmp/music/not a wave.wav"
wine_run "$exe" "$(windows_path "$tmp/music/not a wave.wav")"
main_window
box_then_ok "a file that is not WAV"
PULSE_SERVER=unix:$tmp/no-server wine_run "$exe" "$(windows_path "$tmp/music/short 16.wav")"
main_window
box_then_ok "no sound server"
echo PASS
