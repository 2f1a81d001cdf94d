# Sourced (bash) by the scripts that run Windows programs under Wine: a private prefix, X server,
# window manager, sound server and session bus of their own, and clean-up of all of them.
#   . tests/windows/wine_session.sh    # re-runs the caller under dbus-run-session first
#   wine_need; wine_prefix; start_x; start_wm; start_sound; wine_run PROGRAM.exe ARGS...
#   find_toplevel TITLE; geometry WINDOW; click_du X Y W H; ...; end_app SECONDS [WHAT]
#   $check make FILE.wav BITS SECONDS; pulse_capture bt_sink CAPTURE; until_heard ... (below)
# BT_WINE_CACHE (a directory under the build tree) keeps one prepared prefix for every test of a
# run: making one takes about 10 s, copying it a fraction of a second.

# Wine starts a session bus of its own unless one is there: the caller runs under a private one.
if [ -z "${BT_UNDER_SESSION_BUS:-}" ] && command -v dbus-run-session >/dev/null 2>&1; then
    export BT_UNDER_SESSION_BUS=1
    exec dbus-run-session -- "$BASH" "$0" "$@"
fi

_wine_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$_wine_here/../support/pulse_server.sh"
. "$_wine_here/../support/x_session.sh"

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko download prompts while a prefix is made; no menu entries or file types
# written to the desktop of the user running the tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WAYLAND_DISPLAY

wine_cleanup() {
    [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
    cleanup
}
trap wine_cleanup EXIT

wine_need() {
    need wine wineserver "$@"
}

# Fonts: Chinese text through a CJK font linked to the dialogs' fonts; the About box's font
# (SimSun, named 宋体 in its template) by the same font. Sound through the pulse driver; no crash
# dialog waiting for a click. As regedit reads a file of the version 5 format: UTF-16.
_wine_settings() {
    local link
    link=$(printf 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC\0\0' | iconv -f UTF-8 -t UTF-16LE |
        od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
    cat <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]
"Tahoma"=hex(7):$link
"MS Shell Dlg"=hex(7):$link
"MS Shell Dlg 2"=hex(7):$link
"Microsoft Sans Serif"=hex(7):$link
"Segoe UI"=hex(7):$link

[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes]
"SimSun"="Noto Sans CJK SC"
"NSimSun"="Noto Sans CJK SC"
"宋体"="Noto Sans CJK SC"
"新宋体"="Noto Sans CJK SC"

[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]
"Audio"="pulse"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000
EOF
}

# _wine_make DIR: a new prefix in DIR, set up as above, its server ended (registry written).
_wine_make() {
    local font
    (
        export WINEPREFIX=$1
        unset DISPLAY
        wineboot -i >"$1.log" 2>&1 || exit 1
        font=$(fc-match -f '%{file}' 'Noto Sans CJK SC' 2>/dev/null)
        [ -f "$font" ] && ln -sf "$font" "$WINEPREFIX/drive_c/windows/Fonts/NotoSansCJK-Regular.ttc"
        { printf '\xff\xfe'; _wine_settings | sed 's/$/\r/' | iconv -f UTF-8 -t UTF-16LE; } >"$1.reg"
        wine regedit /S "$(winepath -w "$1.reg" 2>/dev/null)" >>"$1.log" 2>&1 || exit 1
        wineserver -w
    )
}

# wine_prefix: a private prefix of the test's own in $WINEPREFIX (exported).
wine_prefix() {
    WINEPREFIX=$tmp/prefix
    if [ -n "${BT_WINE_CACHE:-}" ]; then
        mkdir -p "$(dirname "$BT_WINE_CACHE")"
        # Made again when Wine or these settings change.
        local key
        key=$({ wine --version; _wine_settings; } 2>/dev/null | md5sum | cut -d' ' -f1)
        (
            flock 9
            if [ "$(cat "$BT_WINE_CACHE/.ready" 2>/dev/null)" != "$key" ]; then
                rm -rf "$BT_WINE_CACHE"
                _wine_make "$BT_WINE_CACHE" && echo "$key" >"$BT_WINE_CACHE/.ready"
            fi
            # Copied under the lock: never from a prefix being made again.
            [ -f "$BT_WINE_CACHE/.ready" ] && cp -a "$BT_WINE_CACHE" "$WINEPREFIX"
        ) 9>"$BT_WINE_CACHE.lock"
        [ -f "$WINEPREFIX/.ready" ] || { cat "$BT_WINE_CACHE.log"; fail "no Wine prefix"; }
    else
        _wine_make "$WINEPREFIX" || { cat "$WINEPREFIX.log"; fail "no Wine prefix"; }
    fi
    export WINEPREFIX
}

# start_wm: openbox with its own settings, Alt+Space left to the programs (the system menu).
# Without a window manager Wine's EndDialog waits about 2 s.
start_wm() {
    need openbox
    mkdir -p "$tmp/openbox"
    sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$tmp/openbox/rc.xml"
    start_openbox --config-file "$tmp/openbox/rc.xml"
}

# start_sound SINK_SPEC...: a private PulseAudio (pulse_server.sh's specs; default one float32
# stereo sink at 48 kHz) kept running by a silent stream: an idle null sink loses the first
# ~0.8 s of a new stream.
start_sound() {
    need pulseaudio pacat parec
    [ $# -gt 0 ] || set -- bt_sink:float32le:48000:2
    pulse_start "$@" || fail "no sound server"
    pacat --playback --raw --format=s16le --rate=48000 --channels=2 --latency-msec=10 \
        </dev/zero >/dev/null 2>&1 &
    pids="$pids $!"
}

# wine_run PROGRAM ARGS...: the program under Wine in the background; output in $tmp/app.log.
wine_run() {
    wine "$@" >"$tmp/app.log" 2>&1 &
    app_pid=$!
}

# find_toplevel TITLE: waits for a visible window of that exact title; prints its id.
find_toplevel() {
    retry "${2:-20}" find_window "$1" >"$tmp/found" || return 1
    cat "$tmp/found"
}

# geometry WINDOW: its client area on the screen (xwininfo's absolute position: xdotool's are
# off by the frame under a window manager) in $win_x $win_y $win_w $win_h.
geometry() {
    local info
    info=$(xwininfo -id "$1" 2>/dev/null) || return 1
    win_x=$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')
    win_y=$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')
    win_w=$(echo "$info" | sed -n 's/^ *Width: *//p')
    win_h=$(echo "$info" | sed -n 's/^ *Height: *//p')
}

# click_du X Y W H [DW DH]: a click on the centre of a control given in dialog units of a
# DW x DH template (217 x 62: the player) shown as the window last measured by geometry.
click_du() {
    local dw=${5:-217} dh=${6:-62}
    local px=$((win_x + (2 * $1 + $3) * win_w / (2 * dw)))
    local py=$((win_y + (2 * $2 + $4) * win_h / (2 * dh)))
    xdotool mousemove "$px" "$py" click 1
}

# end_app SECONDS [WHAT]: as x_session.sh's, its watchdog disowned so bash reports nothing.
end_app() {
    (sleep "$1" && kill -9 "$app_pid" 2>/dev/null) >/dev/null 2>&1 &
    watchdog=$!
    disown "$watchdog"
    wait "$app_pid"
    status=$?
    kill -9 "$watchdog" 2>/dev/null
    app_pid=""
    [ "$status" -ne 137 ] || fail "the program did not end within $1 s${2:+ after $2}"
}

# What the sink's monitor hears, checked against a test file of pcm_check.py's.
check="python3 $_wine_here/pcm_check.py"
# What Wine is given: the path on its drive for the root.
windows_path() { echo "Z:$1" | tr / '\\'; }

# heard FILE CAPTURE EVENT...: "LAST SILENT" of the capture so far in $heard_now; fails the test
# on a wrong stretch.
heard() {
    heard_now=$($check state "$@") || fail "the sound is not the file's: $heard_now"
}
# until_heard MIN_LAST MIN_SILENT FILE CAPTURE EVENT...: waits (20 s at most) until every EVENT
# was heard, the last frame heard is at least MIN_LAST and at least MIN_SILENT silent frames
# came after it; the last frame in $last.
until_heard() {
    local want=$1 quiet=$2 until=$((SECONDS + 20)) silent pending
    shift 2
    while :; do
        heard "$@"
        read -r last silent pending <<<"$heard_now"
        [ -z "$pending" ] && [ "$last" -ge "$want" ] && [ "$silent" -ge "$quiet" ] && return 0
        [ "$SECONDS" -lt "$until" ] ||
            fail "heard up to frame $last ($silent silent after it${pending:+, an event to come}); waited for $want ($quiet)"
        sleep 0.1
    done
}

# player_window: prints the program's window of its title that is held over no other (message
# boxes are, and share the title).
player_window() {
    for w in $(xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null); do
        xprop -id "$w" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'not found' && { echo "$w"; return 0; }
    done
    return 1
}
# main_window: waits for the player's window; its id in $main, its client area measured for
# click_du, the keyboard given to it.
main_window() {
    retry 20 player_window >"$tmp/main" || fail "no Brevitone window"
    main=$(cat "$tmp/main")
    geometry "$main" || fail "no geometry for the window"
    # Bounded: a modal box over it keeps it from being activated.
    timeout 3 xdotool windowactivate --sync "$main" 2>/dev/null
}
