#!/usr/bin/env bash
# "Open With" as a file manager does it: GLib's desktop-entry launcher (gio launch, what GNOME
# Files and other GLib file managers use) expands the entry's Exec field codes for a WAV file,
# and the program it starts plays that file.
#   open_with_launcher.sh PATH/TO/brevitone PATH/TO/disk_output.py DESKTOP_ENTRY
set -u
app=$1
helper=$2
entry=$3
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb gio python3

start_x
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
# The installed entry, but starting the program under test.
mkdir -p "$tmp/applications"
sed "s|^Exec=brevitone |Exec=$app |" "$entry" >"$tmp/applications/org.brevitone.Brevitone.desktop"
grep -q "^Exec=$app %[fFuU]" "$tmp/applications/org.brevitone.Brevitone.desktop" ||
    fail "the entry's Exec takes no file: $(grep ^Exec= "$entry")"
grep -q '^MimeType=.*audio/wav;' "$entry" || fail "the entry does not offer itself for audio/wav"

wav="$tmp/opened with.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out" XDG_CONFIG_HOME="$tmp/config" \
    gio launch "$tmp/applications/org.brevitone.Brevitone.desktop" "$wav" >"$tmp/app.log" 2>&1 ||
    fail "gio launch failed"
retry 15 python3 "$helper" check "$wav" "$out" >/dev/null ||
    { python3 "$helper" check "$wav" "$out"; fail "the file was not played"; }
# The launcher does not wait for the program: find it by the file it was given.
app_pid=$(pgrep -f -n "$app .*opened%20with.wav|$app .*opened with.wav")
[ -n "$app_pid" ] || fail "the started program is not found"
grep -q "Open Wave File Failed" "$tmp/app.log" && fail "the program refused what the launcher gave"
kill -TERM "$app_pid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "still running 5 s after SIGTERM"
app_pid=""
echo "PASS"
