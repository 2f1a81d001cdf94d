#!/usr/bin/env bash
# Looks at the real program as a desktop shows it: the player and the About box at 100 % and
# 200 % scale under Xvfb (PNG files to look at), and, when weston and Qt's Wayland plugin are
# installed, whether the window comes up on a headless Wayland compositor.
#   scripts/desktop-check.sh            BUILD= the build directory, OUT= where the PNGs go
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${OUT:-$BUILD/desktop-check}
exe="$BUILD/app/brevitone"
[ -x "$exe" ] || make build BUILD="$BUILD"
mkdir -p "$OUT"
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <&3
exec 3<&-

for scale in 1 2; do
    DISPLAY=":$number" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$exe" --new-window >"$work/x11.log" 2>&1 &
    app=$!
    pids+=($app)
    export DISPLAY=":$number"
    player=$(timeout 15 xdotool search --sync --onlyvisible --name '^Brevitone$' | head -1)
    sleep 1
    import -window "$player" "$OUT/player-${scale}x.png"
    xdotool windowfocus --sync "$player"
    xdotool key alt+space
    sleep 0.5
    xdotool key Up Return
    about=$(timeout 15 xdotool search --sync --onlyvisible --name '关于 Brevitone' | head -1)
    sleep 1
    import -window "$about" "$OUT/about-${scale}x.png"
    kill "$app"
    wait "$app" 2>/dev/null || true
    unset DISPLAY
    echo "x11 at ${scale}x: $OUT/player-${scale}x.png $OUT/about-${scale}x.png"
done

plugin=$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null | head -1)
if ! command -v weston >/dev/null || [ -z "$plugin" ]; then
    echo "wayland: not checked (needs weston and qt6-wayland)"
    exit 0
fi
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=check --width=1024 --height=768 \
    >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/check" ] && break; sleep 0.1; done
# The client's protocol log shows the toplevel it asks for.
WAYLAND_DISPLAY=check QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 timeout 5 "$exe" --new-window \
    >"$work/wayland.log" 2>&1 || true
if grep -q 'xdg_toplevel@[0-9]*\.set_title("Brevitone")' "$work/wayland.log"; then
    echo "wayland: the window comes up (app id: $(grep -o 'set_app_id("[^"]*")' \
        "$work/wayland.log" | head -1))"
else
    echo "wayland: no Brevitone toplevel"
    exit 1
fi
