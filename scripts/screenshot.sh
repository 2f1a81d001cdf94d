#!/usr/bin/env bash
# Takes docs/player.png (the player window) and docs/about.png (the About box, opened through
# the window menu with the Menu key) from the real program under an Xvfb of its own. Xvfb
# picks a free display itself (-displayfd): when it cannot start, the script fails rather
# than photograph whatever server owns a display.
# Needs xvfb, xdotool and imagemagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-docs}
mkdir -p "$OUT"
[ -x "$BUILD/app/brevitone" ] || make build BUILD="$BUILD"

work=$(mktemp -d)
xvfb=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "screenshot.sh: $*" >&2
    exit 1
}

Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not report a display"
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
unset WAYLAND_DISPLAY
export XDG_CONFIG_HOME="$work/config"

# A window of its own: not handed to one the desktop may already run.
"$BUILD/app/brevitone" --new-window &
app=$!
player=$(timeout 15 xdotool search --sync --onlyvisible --name '^Brevitone$' | head -1) || true
[ -n "$player" ] || fail "no Brevitone window"
sleep 1
import -window "$player" "$work/player.png"

# The window menu, then its last entry (the About entry) with Up and Enter.
xdotool windowfocus --sync "$player"
xdotool key Menu
sleep 0.5
xdotool key Up Return
about=$(timeout 15 xdotool search --sync --onlyvisible --name '关于 Brevitone' | head -1) || true
[ -n "$about" ] || fail "the About box did not open"
sleep 1
import -window "$about" "$work/about.png"
xdotool windowfocus --sync "$about"
xdotool key Escape
cp "$work/player.png" "$work/about.png" "$OUT/"
echo "wrote $OUT/player.png and $OUT/about.png"
