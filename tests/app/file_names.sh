#!/usr/bin/env bash
# A file is named exactly, whatever bytes its name holds and by whichever way it comes in: a
# path or a file: URI on the command line, OpenUri on the bus. A URI names a local file or is
# refused with its reason: localhost is local, another host is not, an encoded NUL is refused.
#   file_names.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb dbus-daemon dbus-send python3

start_x
start_bus
# A name that is not UTF-8, and a decoy where a lossy decoding of it (U+FFFD) would lead.
bad=$(printf '%s/bad\377\376.wav' "$tmp")
python3 "$helper" make "$bad" || fail "could not write the test file"
python3 "$helper" make "$(printf '%s/bad\357\277\275\357\277\275.wav' "$tmp")" 2 ||
    fail "could not write the decoy"
mkdir -p "$tmp/otherhost$tmp"
python3 "$helper" make "$tmp/otherhost$tmp/x.wav" || fail "could not write the decoy"
python3 "$helper" make "$tmp/x.wav" || fail "could not write the test file"
ln -s "$tmp/x.wav" "$tmp/x.wav.txt"  # what a name cut at an encoded NUL would still open
service=org.mpris.MediaPlayer2.brevitone
call() {  # call METHOD ARGS...: the reply in $tmp/reply
    dbus-send --session --print-reply --reply-timeout=5000 --dest=$service \
        /org/mpris/MediaPlayer2 "$@" >"$tmp/reply" 2>&1
}
played() { python3 "$helper" check "$1" "$out" >/dev/null; }
# plays WHAT FILE ARG: the program given ARG plays FILE, the whole of it.
plays() {
    rm -f "$out"
    start_app "$app" "$3"
    retry 15 played "$2" || { python3 "$helper" check "$2" "$out"; fail "$1 did not play"; }
    grep -q "Open Wave File Failed" "$tmp/app.log" && fail "$1 was refused"
    kill -TERM "$app_pid"
    end_app 5 "$1"
}
# refused WHAT ARG REASON: the program given ARG opens nothing, and says why.
refused() {
    rm -f "$out"
    start_app "$app" "$2"
    retry 10 grep -q "not a local file: .*($3)" "$tmp/app.log" ||
        fail "$1 was not refused with '$3'"
    kill -TERM "$app_pid"
    end_app 5 "$1"
    if [ -s "$out" ] && [ "$(tr -d '\0' <"$out" | head -c 1 | wc -c)" -eq 1 ]; then
        fail "$1 played something"
    fi
}

plays "a name that is not UTF-8, as a path" "$bad" "$bad"
plays "a name that is not UTF-8, as a URI" "$bad" "file://$tmp/bad%FF%FE.wav"
plays "a URI on localhost" "$tmp/x.wav" "file://localhost$tmp/x.wav"
refused "a URI on another host" "file://otherhost$tmp/x.wav" "a file on another host"
refused "a URI with an encoded NUL" "file://$tmp/x.wav%00.txt" "an encoded NUL in the name"

# The same through the bus, and the name it then reports.
start_app "$app"
retry 10 call org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2 string:Identity ||
    fail "brevitone is not on the bus"
rm -f "$out"
call org.mpris.MediaPlayer2.Player.OpenUri string:"file://$tmp/bad%FF%FE.wav" ||
    fail "OpenUri of the name that is not UTF-8: $(cat "$tmp/reply")"
retry 15 played "$bad" || { python3 "$helper" check "$bad" "$out"; fail "OpenUri did not play it"; }
call org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:Metadata
grep -qF "\"file://$tmp/bad%FF%FE.wav\"" "$tmp/reply" || fail "xesam:url: $(cat "$tmp/reply")"
for uri in "file://otherhost$tmp/x.wav" "file://$tmp/x.wav%00.txt"; do
    call org.mpris.MediaPlayer2.Player.OpenUri string:"$uri" &&
        fail "OpenUri of $uri succeeded: $(cat "$tmp/reply")"
    grep -q "NotSupported" "$tmp/reply" || fail "OpenUri of $uri: $(cat "$tmp/reply")"
done
call org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player string:Metadata
grep -qF "\"file://$tmp/bad%FF%FE.wav\"" "$tmp/reply" || fail "a refused URI replaced the file"
kill -TERM "$app_pid"
end_with_0 "SIGTERM"
echo "PASS"
