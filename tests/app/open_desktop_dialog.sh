#!/usr/bin/env bash
# OPEN through the desktop's own file dialog: with Qt's GTK platform theme the program shows
# GTK's file chooser (as on a GNOME or Xfce desktop); a typed path opens, Play plays it, and
# the next OPEN starts in that file's folder. Skipped (77) without the theme plugin.
#   open_desktop_dialog.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool python3
plugin=$(find /usr/lib -path '*qt6/plugins/platformthemes/libqgtk3.so' 2>/dev/null | head -1)
[ -n "$plugin" ] || { echo "SKIP: qt6-gtk-platformtheme is not installed"; exit $skip; }

start_x
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here" QT_QPA_PLATFORMTHEME=gtk3
export GTK_THEME=Adwaita NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$tmp/music"
wav="$tmp/music/through gtk.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"
start_app "$app"
find_main
dialog_has_keyboard() {
    f=$(xdotool getwindowfocus 2>/dev/null) && [ -n "$f" ] && [ "$f" != "$main" ] &&
        [ "$(xdotool getwindowname "$f" 2>/dev/null)" != Brevitone ]
}

click 8 8 27 15  # OPEN
retry 15 dialog_has_keyboard || fail "no file dialog took the keyboard"
# GTK's chooser: a typed "/" opens its location box.
xdotool type --delay 20 "$wav"
xdotool key Return
retry 15 test -e "$out" || fail "the typed path was not opened"
click 9 43 35 10  # Play
retry 15 python3 "$helper" check "$wav" "$out" >/dev/null ||
    { python3 "$helper" check "$wav" "$out"; fail "the output does not hold the file"; }
grep -qx "lastFolder=$tmp/music" "$tmp/config/brevitone/brevitone.ini" ||
    fail "the folder was not remembered"
kill -TERM "$app_pid"
end_app 5
[ "$status" -eq 0 ] || fail "status $status"
echo "PASS"
