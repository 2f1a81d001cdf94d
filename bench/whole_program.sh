#!/bin/sh
# The whole program measured from the outside: the real window under Xvfb, driven by xdotool,
# SDL's disk driver writing into a file that bench/whole_program.py follows. Prints CPU seconds,
# peak resident memory and the Play-to-first-sound time of an idle run, a 1 s, a 60 s (10 MB) and
# a 1 GiB file. Takes about five minutes and 1.1 GB in TMPDIR.
#   bench/whole_program.sh [PATH/TO/brevitone] [steady|timing|idle-server|idle|1s|10MB|1GB ...]
# BENCH_SERVERS="pulseaudio pipewire" runs the server's modes (steady, idle-server; timing on
# PulseAudio only) on each in turn (default: pulseaudio); BENCH_RUNS rounds of steady (3).
# Build it first, e.g.:
#   cmake -S . -B build-perf -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
#   cmake --build build-perf --target brevitone
set -u
here=$(dirname "$0")
app=${1:-$here/../build-perf/app/brevitone}
[ $# -gt 0 ] && shift
for tool in Xvfb xdotool python3 parec pactl; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 1; }
done
[ -x "$app" ] || { echo "no program at $app"; exit 1; }

servers=${BENCH_SERVERS:-pulseaudio}
[ $# -gt 0 ] || set -- steady timing idle-server 1s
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

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
tries=50
while [ ! -s "$tmp/display" ] && [ "$tries" -gt 0 ]; do
    sleep 0.2
    tries=$((tries - 1))
done
[ -s "$tmp/display" ] || { cat "$tmp/xvfb.log"; echo "Xvfb did not start"; exit 1; }
DISPLAY=:$(cat "$tmp/display")
export DISPLAY

# CPU on a plain null sink, which rewinds as a desktop's sink does (the timing run adds a tap
# sink that does not, for its run only: an idle sink without rewinds costs the server CPU).
BENCH_SINK=bt_bench
export BENCH_SINK
first=1
status=0
for kind in $servers; do
    PULSE_KIND=$kind
    export PULSE_KIND
    pulse_available || { echo "$kind is not installed"; exit 1; }
    pulse_start "$BENCH_SINK:s16le:44100:2::norewinds=0" || exit 1
    export PULSE_PID PULSE_PIDS
    # The SDL runs once, with the first server; the tap's sink is PulseAudio's own.
    modes=
    for m in "$@"; do
        case $m in
            steady | idle-server) modes="$modes $m" ;;
            timing) [ "$kind" = pulseaudio ] && modes="$modes $m" ;;
            *) [ "$first" = 1 ] && modes="$modes $m" ;;
        esac
    done
    [ -z "$modes" ] || python3 "$here/whole_program.py" "$app" "$tmp" $modes || status=1
    pulse_stop
    first=0
done
exit $status
