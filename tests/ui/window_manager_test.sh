#!/bin/sh
# The real program under a window manager that honours EWMH hints (openbox, on a private Xvfb):
# the main window is a normal, minimisable taskbar window with its icon at 16 and 32 pixels; the
# About box a modal dialog owned by it; a file that is not WAV and a missing sound device each
# show a message box over it; a window destroyed from outside ends the program as the close box
# does. Skipped (77) when a tool is missing.
#   window_manager_test.sh PATH/TO/brevitone [PATH/TO/pulse_server.sh]
set -u
app=$1
pulse_helper=${2:-}
file=
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb openbox xdotool xprop python3

start_x
start_openbox

windows() {  # $1: exact title; the visible windows with it
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
}
other_window() {  # $1 title, $2 a window to leave out: prints another visible one
    for w in $(windows "$1"); do [ "$w" != "$2" ] && { echo "$w"; return 0; }; done
    return 1
}
# prop WINDOW NAME: the property's value as xprop prints it
prop() { xprop -id "$1" "$2" 2>/dev/null; }
has() {  # has WINDOW NAME TEXT
    prop "$1" "$2" | grep -q -- "$3"
}

start() {  # the program, with extra environment as arguments (and $file, when set, to play)
    env PULSE_SERVER="unix:$tmp/no-server" "$@" "$app" ${file:+"$file"} >"$tmp/app.log" 2>&1 &
    app_pid=$!
    find_main
}
# A message box over the main window: a dialog under the program's title, owned by it.
expect_message_box() {  # $1: what it is about
    retry 15 other_window Brevitone "$main" >"$tmp/box" || fail "no message box for $1"
    box=$(cat "$tmp/box")
    has "$box" _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DIALOG || fail "the box is not a dialog"
    has "$box" WM_TRANSIENT_FOR "$(printf '0x%x' "$main")" ||
        fail "the message box is not owned by the main window"
    xdotool windowactivate --sync "$box" 2>/dev/null
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^Brevitone\$' | grep -qx $box" ||
        fail "Return did not close the message box"
}

# 1. The main window as the window manager sees it.
start SDL_AUDIODRIVER=dummy
has "$main" _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL || fail "type: $(prop "$main" _NET_WM_WINDOW_TYPE)"
has "$main" WM_TRANSIENT_FOR "not found" || fail "transient: $(prop "$main" WM_TRANSIENT_FOR)"
! has "$main" _NET_WM_STATE _NET_WM_STATE_MODAL || fail "announced as modal"
! has "$main" _NET_WM_STATE _NET_WM_STATE_SKIP_TASKBAR || fail "kept out of the taskbar"
has "$main" _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_MINIMIZE ||
    fail "no minimize: $(prop "$main" _NET_WM_ALLOWED_ACTIONS)"
! has "$main" _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_MAXIMIZE || fail "a fixed size maximizes"
has "$main" _NET_WM_ICON "Icon (16 x 16)" || fail "no 16 x 16 icon"
has "$main" _NET_WM_ICON "Icon (32 x 32)" || fail "no 32 x 32 icon"
xdotool windowminimize "$main"
retry 10 has "$main" WM_STATE Iconic || fail "the window manager did not minimise the window"
xdotool windowactivate --sync "$main" 2>/dev/null
retry 10 has "$main" WM_STATE Normal || fail "the window did not come back"

# 2. The About box, from the window menu a right-click opens (its last entry).
about_from_menu() {
    xdotool windowactivate --sync "$main" 2>/dev/null
    with_popup xdotool mousemove --window "$main" 5 5 click 3 || return 1
    xdotool key Up Return
    retry 5 find_window "关于 Brevitone" >"$tmp/about"
}
# A loaded machine can drop the click: three tries, each bounded by its own waits.
opened=
for attempt in 1 2 3; do about_from_menu && { opened=1; break; }; done
[ -n "$opened" ] || fail "the About box did not open from the window menu"
about=$(cat "$tmp/about")
has "$about" _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_DIALOG || fail "About: not a dialog"
has "$about" WM_TRANSIENT_FOR "$(printf '0x%x' "$main")" || fail "About: not owned by the player"
has "$about" _NET_WM_STATE _NET_WM_STATE_MODAL || fail "About: not modal"
xdotool windowactivate --sync "$about" 2>/dev/null
xdotool key Escape
retry 10 sh -c "! xdotool search --onlyvisible --name '^关于 Brevitone\$' >/dev/null 2>&1" ||
    fail "the About box did not close"

# 3. A file that is not WAV: said on the debugger output and in a box over the window.
printf 'not a wave file' >"$tmp/notes.wav"
open_through_dialog "$tmp/notes.wav"
expect_message_box "a file that is not WAV"
grep -q "Open Wave File Failed! $tmp/notes.wav" "$tmp/app.log" || fail "no debugger line"

# 4. Destroyed from outside: the program ends as the close box ends it.
xdotool windowclose "$main"
end_with_0 "its window was destroyed"

# 5. No sound device: a good file cannot be set up, and the box says so.
make_tone() {  # PATH FRAMES: 16-bit mono at 8 kHz
python3 - "$1" "$2" <<'EOF'
import struct, sys
rate, frames = 8000, int(sys.argv[2])
data = b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) for i in range(frames))
fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF
}
make_tone "$tmp/tone.wav" 800
start SDL_AUDIODRIVER=no-such-driver
open_through_dialog "$tmp/tone.wav"
expect_message_box "no sound device"
grep -q "Create DirectSound Failed!" "$tmp/app.log" || fail "no debugger line for the device"
xdotool windowactivate --sync "$main" 2>/dev/null
click 175 43 35 10  # OK
end_with_0 "OK"

# 6. The sound server lost while a file plays: said in a box over the window.
if [ -n "$pulse_helper" ] && . "$pulse_helper" && pulse_available; then
    pulse_start bt_s16:s16le:8000:1 || fail "the private sound server did not start"
    make_tone "$tmp/long.wav" 80000
    # Given on the command line, the file opens and plays at once.
    file=$tmp/long.wav
    start PULSE_SERVER="$PULSE_SERVER"
    # Playing once the position ticks write their line.
    retry 15 grep -q "Samples Played:" "$tmp/app.log" || fail "Play did not start"
    pulse_kill
    expect_message_box "a lost sound server"
    grep -q "Sound Output Lost!" "$tmp/app.log" || fail "no debugger line for the lost server"
    xdotool windowactivate --sync "$main" 2>/dev/null
    click 175 43 35 10  # OK
    end_with_0 "OK after the server was lost"
else
    echo "no PulseAudio here: the lost-server case is left out"
fi
echo "PASS"
