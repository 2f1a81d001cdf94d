#!/usr/bin/env bash
# The command line's conventions on the real program: --help and --version (long and short) print
# and exit 0 without a display; a wrong option prints usage on stderr and exits 2 (with the way
# to open a file whose name starts with a dash); what is not used is said, on stderr and in a box
# over the window: an empty argument, the files after the first, a URI that names no local file.
#   command_line_options.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool python3

# run ARGS...: the program without any display (a window would abort it); $rc, $tmp/o, $tmp/e.
run() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$app" "$@" >"$tmp/o" 2>"$tmp/e"
    rc=$?
}
for option in --help -h; do
    run "$option"
    [ "$rc" -eq 0 ] || fail "$option: status $rc: $(cat "$tmp/e")"
    grep -q '^Usage: brevitone' "$tmp/o" || fail "$option: no usage on stdout: $(cat "$tmp/o")"
    grep -q -- '--new-window' "$tmp/o" || fail "$option: the usage does not name --new-window"
    [ ! -s "$tmp/e" ] || fail "$option wrote to stderr: $(cat "$tmp/e")"
done
# The manual page's OPTIONS name each option the usage does.
page=$(dirname "$0")/../../packaging/brevitone.1
for option in $(grep -o -- '--[a-z-]*' "$tmp/o" | sort -u); do
    grep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$page" ||
        fail "the manual page does not name $option"
done
for option in --version -v; do
    run "$option"
    [ "$rc" -eq 0 ] && [ "$(cat "$tmp/o")" = "brevitone 1.0" ] ||
        fail "$option: status $rc, '$(cat "$tmp/o")' $(cat "$tmp/e")"
done
cd "$tmp" || fail "no test folder"
python3 "$helper" make "$tmp/-dash.wav" || fail "could not write the test file"
for wrong in --bogus -x -dash.wav; do
    run "$wrong"
    [ "$rc" -eq 2 ] || fail "$wrong: status $rc, not 2"
    [ ! -s "$tmp/o" ] || fail "$wrong wrote to stdout: $(cat "$tmp/o")"
    grep -q '^Usage: brevitone' "$tmp/e" || fail "$wrong: no usage on stderr: $(cat "$tmp/e")"
done
grep -qF 'brevitone -- -dash.wav' "$tmp/e" || fail "no word of '--' for the dashed file: $(cat "$tmp/e")"

start_x
export DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus-here"
wav="$tmp/one second.wav"
python3 "$helper" make "$wav" || fail "could not write the test file"
played() { python3 "$helper" check "$1" "$out" >/dev/null; }
boxes() { xdotool search --onlyvisible --name '^Brevitone$' 2>/dev/null | wc -l; }
# ends ARGS...: the program given ARGS plays $played_file, says $said on stderr and shows
# $box_count windows (the player and its boxes); then SIGTERM.
ends() {
    rm -f "$out"
    start_app "$app" "$@"
    retry 15 played "$played_file" || fail "$*: $played_file was not played"
    [ -z "$said" ] || retry 5 grep -qF -- "$said" "$tmp/app.log" || fail "$*: no '$said' on stderr"
    retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -eq $box_count ]" ||
        fail "$*: $(boxes) windows, not $box_count"
    kill -TERM "$app_pid"
    end_app 10 "$*"
}
played_file="$tmp/-dash.wav" said="" box_count=1 ends -- -dash.wav
played_file=$wav said="an empty argument names no file" box_count=1 ends "" "$wav"
# The first of several files plays; the box says the others were not opened.
played_file=$wav said="not opened: $tmp/-dash.wav" box_count=2 ends "$wav" "$tmp/-dash.wav"

# A URI that names no local file: refused in a box and on stderr, nothing opened.
start_app "$app" "http://example.invalid/a.wav"
retry 10 grep -q "not a local file: http://example.invalid/a.wav" "$tmp/app.log" ||
    fail "a remote URI was not refused on stderr"
retry 10 sh -c "[ \"\$(xdotool search --onlyvisible --name '^Brevitone\$' 2>/dev/null | wc -l)\" -eq 2 ]" ||
    fail "no box for the remote URI"
kill -TERM "$app_pid"
end_app 10 "the refusal's box"
echo "PASS"
