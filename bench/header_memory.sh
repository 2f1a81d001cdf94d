#!/bin/sh
# What a header can make the program hold: the peak resident memory (/usr/bin/time -v) of the
# real program playing a 100 KB file given on its command line for three seconds, for a small
# format and for headers that claim large ones, on a private sound server and on SDL's dummy
# driver. Prints one line per case: output, format, peak RSS in MB and how it ended.
#   bench/header_memory.sh [PATH/TO/brevitone]
set -u
here=$(dirname "$0")
app=${1:-$here/../build/app/brevitone}
for tool in Xvfb python3 pulseaudio parec pactl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is not installed (Debian: time)"; exit 1; }
[ -x "$app" ] || { echo "no program at $app"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/brevitone-bench.XXXXXX")
xvfb_pid=
. "$here/../tests/support/pulse_server.sh"
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    pulse_stop
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap "exit 1" INT TERM

pulse_start bt_bench:s16le:44100:2 || exit 1
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
tries=50
until [ -s "$tmp/display" ] || [ "$tries" -eq 0 ]; do tries=$((tries - 1)); sleep 0.1; done
DISPLAY=:$(cat "$tmp/display")
export DISPLAY QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-bus"

# make FILE CHANNELS RATE BITS: a valid header and 100 KB of data.
make() {
    python3 - "$@" <<'EOF'
import struct, sys
path, ch, rate, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
block = ch * bits // 8
data = bytes(range(1, 256)) * (100000 // 255 + 1)
data = data[: len(data) // block * block]
fmt = struct.pack("<HHIIHH", 1, ch, rate, rate * block, block, bits)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
open(path, "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
EOF
}

# run OUTPUT CHANNELS RATE BITS
run() {
    make "$tmp/f.wav" "$2" "$3" "$4"
    if [ "$1" = sdl ]; then driver=dummy; else driver=; fi
    env ${driver:+SDL_AUDIODRIVER=$driver} XDG_CONFIG_HOME="$tmp/config" \
        /usr/bin/time -v -o "$tmp/time" "$app" "$tmp/f.wav" >"$tmp/app.log" 2>&1 &
    pid=$!
    sleep 3
    # The program, not time: its only child.
    child=$(ps -o pid= --ppid "$pid" | tr -d ' ')
    [ -n "$child" ] && kill -TERM "$child"
    wait "$pid"
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$tmp/time")
    said=$(grep -m1 -i "failed" "$tmp/app.log" | tr -d '\n')
    printf '%-6s %2s ch %6s Hz %2s bit: %4s MB peak  %s\n' "$1" "$2" "$3" "$4" \
        "$((kb / 1000))" "${said:-played}"
}

run server 2 44100 16
run server 32 384000 32
run server 8 384000 32
run server 32 96000 32
run sdl 2 44100 16
run sdl 8 768000 32
run sdl 8 384000 32
