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
skip=77

for tool in Xvfb openbox xdotool xprop python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit $skip; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-wm.XXXXXX")
xvfb_pid=
wm_pid=
app_pid=
file=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    command -v pulse_stop >/dev/null 2>&1 && pulse_stop
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
    echo "FAIL: $*"
    [ -s "$tmp/app.log" ] && { echo "--- program output:"; cat "$tmp/app.log"; }
    exit 1
}
retry() {  # retry SECONDS command...: every 0.2 s until it succeeds
    tries=$(($1 * 5))
    shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        tries=$((tries - 1))
        sleep 0.2
    done
    return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
retry 10 test -s "$tmp/display" || { cat "$tmp/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
# The window manager's own settings only, none of the machine's user.
HOME=$tmp XDG_CONFIG_HOME=$tmp openbox >"$tmp/wm.log" 2>&1 &
wm_pid=$!
retry 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "the window manager did not start"

windows() {  # $1: exact title; the visible windows with it
    xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
}
first_window() { windows "$1" | head -n 1 | grep .; }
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
    env QT_QPA_PLATFORM=xcb PULSE_SERVER="unix:$tmp/no-server" "$@" "$app" ${file:+"$file"} \
        >"$tmp/app.log" 2>&1 &
    app_pid=$!
    retry 20 first_window Brevitone >"$tmp/main" || fail "no Brevitone window"
    main=$(cat "$tmp/main")
    eval "$(xdotool getwindowgeometry --shell "$main")"
    main_width=$WIDTH
    main_height=$HEIGHT
}
click() {  # x y width height, in dialog units of the 217 x 62 template
    px=$(((2 * $1 + $3) * main_width / (2 * 217)))
    py=$(((2 * $2 + $4) * main_height / (2 * 62)))
    xdotool mousemove --window "$main" "$px" "$py" click 1
}
ended() { ! kill -0 "$app_pid" 2>/dev/null; }
expect_end_with_0() {  # $1: what ended it
    retry 10 ended || fail "the program did not end after $1"
    wait "$app_pid"
    status=$?
    app_pid=
    [ "$status" -eq 0 ] || fail "the program ended with status $status after $1"
}

# OPEN through the file dialog; the path typed into its name box.
open_file() {
    click 8 8 27 15
    retry 15 first_window Open >"$tmp/dialog" || fail "the file dialog did not open"
    dialog=$(cat "$tmp/dialog")
    xdotool windowactivate --sync "$dialog" 2>/dev/null
    retry 10 sh -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = $dialog ]" ||
        fail "the file dialog did not take the keyboard"
    xdotool mousemove 1023 767  # off the name completer's list
    xdotool type --delay 10 "$1"
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
        fail "the file dialog did not close"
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
    xdotool mousemove --window "$main" 5 5 click 3
    sleep 0.5
    xdotool key Up Return
    retry 5 first_window "关于 Brevitone" >"$tmp/about"
}
retry 15 about_from_menu || fail "the About box did not open"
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
open_file "$tmp/notes.wav"
expect_message_box "a file that is not WAV"
grep -q "Open Wave File Failed! $tmp/notes.wav" "$tmp/app.log" || fail "no debugger line"

# 4. Destroyed from outside: the program ends as the close box ends it.
xdotool windowclose "$main"
expect_end_with_0 "its window was destroyed"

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
open_file "$tmp/tone.wav"
expect_message_box "no sound device"
grep -q "Create DirectSound Failed!" "$tmp/app.log" || fail "no debugger line for the device"
xdotool windowactivate --sync "$main" 2>/dev/null
click 175 43 35 10  # OK
expect_end_with_0 "OK"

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
    expect_end_with_0 "OK after the server was lost"
else
    echo "no PulseAudio here: the lost-server case is left out"
fi
echo "PASS"
