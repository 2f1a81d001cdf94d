#!/usr/bin/env bash
# The player window through AT-SPI (the accessibility bus of a private session bus), as a
# screen reader sees it: screen_reader.py holds the checks.
#   screen_reader.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb dbus-daemon playerctl python3
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "SKIP: at-spi2-core is not installed"; exit $skip; }
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit $skip; }

start_x
start_bus
"$launcher" --launch-immediately >"$tmp/a11y.log" 2>&1 &
pids="$pids $!"
long="$tmp/ten seconds.wav"
python3 "$helper" make "$long" 10 || fail "could not write the test file"
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
start_app "$app" "$long"
/usr/bin/python3 "$(dirname "$0")/screen_reader.py" || fail "through AT-SPI"
kill -TERM "$app_pid"
end_with_0 "SIGTERM"
echo "PASS"
