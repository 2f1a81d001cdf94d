#!/usr/bin/env bash
# What any client on the session bus may send the media-player interface: every call is answered
# at once, failing OpenUris show one box at a time, huge seeks saturate, what is read-only or
# unknown is refused with the D-Bus error a service gives, and Quit quits with a box up.
#   media_bus_faults.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb dbus-daemon dbus-send xdotool python3

start_x
start_bus
long="$tmp/ten seconds.wav"
python3 "$helper" make "$long" 10 || fail "could not write the test file"
start_app "$app"

service=org.mpris.MediaPlayer2.brevitone
object=/org/mpris/MediaPlayer2
player=org.mpris.MediaPlayer2.Player
# call INTERFACE.METHOD ARGS...: the reply (or error) in $tmp/reply; a call not answered within
# 5 s fails the test.
call() {
    dbus-send --session --print-reply --reply-timeout=5000 --dest=$service $object "$@" \
        >"$tmp/reply" 2>&1
    if grep -q "NoReply" "$tmp/reply"; then fail "no reply to $*"; fi
    return 0
}
# replies_error NAME INTERFACE.METHOD ARGS...: the call is refused with that error.
replies_error() {
    local want=$1
    shift
    call "$@"
    grep -q "^Error $want" "$tmp/reply" || fail "$* answered '$(cat "$tmp/reply")', not $want"
}
replies_ok() {
    call "$@"
    if grep -q "^Error" "$tmp/reply"; then fail "$* refused: $(cat "$tmp/reply")"; fi
}
position() {
    call org.freedesktop.DBus.Properties.Get string:$player string:Position
    awk '/int64/ {print $3}' "$tmp/reply"
}
boxes() { xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null | grep -vcx "$main"; }

retry 10 sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:$service | grep -q 'boolean true'" ||
    fail "brevitone is not on the bus"
find_main

# Introspection of the object names the interfaces it serves.
replies_ok org.freedesktop.DBus.Introspectable.Introspect
for i in org.mpris.MediaPlayer2 org.mpris.MediaPlayer2.Player org.freedesktop.DBus.Properties \
    org.freedesktop.DBus.Introspectable; do
    grep -q "interface name=\"$i\"" "$tmp/reply" || fail "Introspect does not name $i"
done

# Properties: what is read-only, unknown or of the wrong type is refused; Rate takes its value.
replies_error org.freedesktop.DBus.Error.PropertyReadOnly org.freedesktop.DBus.Properties.Set \
    string:$player string:PlaybackStatus variant:string:Playing
replies_error org.freedesktop.DBus.Error.PropertyReadOnly org.freedesktop.DBus.Properties.Set \
    string:$player string:Position variant:int64:5
replies_error org.freedesktop.DBus.Error.PropertyReadOnly org.freedesktop.DBus.Properties.Set \
    string:org.mpris.MediaPlayer2 string:Identity variant:string:x
replies_error org.freedesktop.DBus.Error.UnknownInterface org.freedesktop.DBus.Properties.Set \
    string:org.example.Nothing string:Rate variant:double:1
replies_error org.freedesktop.DBus.Error.UnknownProperty org.freedesktop.DBus.Properties.Set \
    string:$player string:Nothing variant:double:1
replies_error org.freedesktop.DBus.Error.InvalidArgs org.freedesktop.DBus.Properties.Set \
    string:$player string:Rate variant:string:fast
replies_error org.freedesktop.DBus.Error.InvalidArgs org.freedesktop.DBus.Properties.Set \
    string:$player string:Rate variant:double:2
replies_ok org.freedesktop.DBus.Properties.Set string:$player string:Rate variant:double:1
replies_error org.freedesktop.DBus.Error.UnknownInterface org.freedesktop.DBus.Properties.GetAll \
    string:org.example.Nothing
replies_error org.freedesktop.DBus.Error.UnknownInterface org.freedesktop.DBus.Properties.Get \
    string:org.example.Nothing string:Rate

# A ten-second file playing.
uri="file://$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$long")"
replies_ok $player.OpenUri string:"$uri"
retry 10 sh -c "dbus-send --session --print-reply --dest=$service $object \
    org.freedesktop.DBus.Properties.Get string:$player string:PlaybackStatus | grep -q Playing" ||
    fail "the file did not play"
call org.freedesktop.DBus.Properties.Get string:$player string:Metadata
track=$(grep -A1 'mpris:trackid' "$tmp/reply" | awk '/object path/ {gsub("\"", "", $4); print $4}')
[ -n "$track" ] || fail "no track id: $(cat "$tmp/reply")"

# Arguments of the wrong type are refused, and change nothing.
replies_error org.freedesktop.DBus.Error.InvalidArgs $player.SetPosition string:"$track" int64:5000000
replies_error org.freedesktop.DBus.Error.InvalidArgs $player.Seek string:forward
replies_error org.freedesktop.DBus.Error.InvalidArgs $player.OpenUri int32:3
replies_ok $player.SetPosition objpath:"$track" int64:5000000
p=$(position)
[ "$p" -ge 5000000 ] || fail "SetPosition to 5 s left the position at $p"

# The largest seeks saturate: forward is past the end (ignored, as any seek past the end),
# backward is the start.
replies_ok $player.Seek int64:9223372036854775807
p=$(position)
[ "$p" -ge 5000000 ] || fail "a huge forward seek moved the position back to $p"
replies_ok $player.Seek int64:-9223372036854775808
p=$(position)
[ "$p" -lt 1500000 ] || fail "a huge backward seek left the position at $p"

# Failing OpenUris: each is answered at once; their boxes come one at a time, the first
# failure's and then one for those that came while it was up.
for i in $(seq 1 30); do
    replies_ok $player.OpenUri string:file:///nonexistent$i.wav
done
retry 10 grep -q "Open Wave File Failed! /nonexistent30.wav" "$tmp/app.log" ||
    fail "the last failure unsaid"
retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' | wc -l)\" -ge 2 ]" ||
    fail "no message box for the failures"
[ "$(boxes)" -eq 1 ] || fail "$(boxes) message boxes at once"
first=$(xdotool search --onlyvisible --name '^Brevitone$' | grep -vx "$main")
xdotool windowfocus --sync "$first" key Return 2>/dev/null
retry 10 sh -c "! xdotool search --onlyvisible --name '^Brevitone\$' | grep -qx $first" ||
    fail "the first box did not close"
retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' | wc -l)\" -ge 2 ]" ||
    fail "no box for the failures that came while the first was up"
[ "$(boxes)" -eq 1 ] || fail "$(boxes) message boxes at once after the first"

# Quit with a box up: the call is answered, and the program ends and leaves the bus.
replies_ok org.mpris.MediaPlayer2.Quit
end_with_0 "Quit with a message box up"
echo "PASS"
