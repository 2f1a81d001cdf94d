#!/usr/bin/env bash
# SIGTERM and SIGINT end the program as the close box does even while a dialog of its own runs
# modally above the window (OPEN's file dialog, the About box): that dialog is cancelled first,
# and the exit status is 0. (SIGTERM while playing: command_line_play.sh.)
#   end_on_signal.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool

start_x
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
shown() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
for case in "TERM open" "INT about"; do
    read -r signal dialog <<<"$case"
    start_app "$app"
    find_main
    if [ "$dialog" = open ]; then
        click 8 8 27 15  # OPEN
        retry 15 shown '^Open$' || fail "OPEN's dialog did not open"
    else
        # The window menu's last entry.
        xdotool windowfocus --sync "$main"
        with_popup xdotool key Menu || fail "the window menu did not open"
        xdotool key Up Return
        retry 15 shown '关于 Brevitone' || fail "the About box did not open"
    fi
    kill -"$signal" "$app_pid"
    end_app 5
    [ "$status" -eq 0 ] || fail "SIG$signal over the $dialog dialog: status $status"
done
echo "PASS"
