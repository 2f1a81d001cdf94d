#!/usr/bin/env bash
# Takes docs/player.png (the player window) and docs/about.png (the About box, opened through
# the system menu with Alt+Space) from the real program under Xvfb.
# Needs xvfb, xdotool and imagemagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-docs}
mkdir -p "$OUT"
[ -x "$BUILD/app/brevitone" ] || make build BUILD="$BUILD"

display=":$((100 + $$ % 800))"
Xvfb "$display" -screen 0 640x400x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$BUILD/app/brevitone" &
app=$!
player=$(xdotool search --sync --onlyvisible --name '^Brevitone$' | head -1)
sleep 1
import -window "$player" "$OUT/player.png"

# The system menu, then its last entry (the About entry) with Up and Enter.
xdotool windowfocus --sync "$player"
xdotool key alt+space
sleep 0.5
xdotool key Up Return
about=$(xdotool search --sync --onlyvisible --name '关于 Brevitone' | head -1)
sleep 1
import -window "$about" "$OUT/about.png"
xdotool windowfocus --sync "$about"
xdotool key Escape
echo "wrote $OUT/player.png and $OUT/about.png"
