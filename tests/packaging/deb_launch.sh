#!/usr/bin/env bash
# Builds the Debian package, checks what it declares and holds, unpacks it into a fresh root
# and starts the unpacked program under its own Xvfb: its window must appear, and Escape must
# end it cleanly.
# Usage: deb_launch.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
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
    echo "FAIL: $*"
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libqt6widgets6 libsdl2-2.0-0 fonts-noto-cjk; do
    [[ ",$depends," =~ [\ ,]$dep[\ ,\(] ]] || fail "Depends lacks $dep"
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/brevitone \
    ./usr/share/applications/org.brevitone.Brevitone.desktop \
    ./usr/share/metainfo/org.brevitone.Brevitone.metainfo.xml \
    ./usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/org.brevitone.Brevitone.png \
    ./usr/share/icons/hicolor/scalable/apps/org.brevitone.Brevitone.svg \
    ./usr/share/man/man1/brevitone.1.gz \
    ./usr/share/doc/brevitone/copyright ./usr/share/doc/brevitone/changelog.gz; do
    grep -qx "$path" <<<"$contents" || fail "package lacks $path"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.brevitone.Brevitone.desktop")
[ "$exec_line" = "brevitone %U" ] || fail "Exec is '$exec_line'"
exe=${exec_line%% *}

# Xvfb picks a free display itself and writes its number on fd 3.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r -t 10 number <&3 || fail "Xvfb did not start"
exec 3<&-
export DISPLAY=":$number" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy
unset WAYLAND_DISPLAY

# The launcher runs Exec from PATH. No session bus: it never hands its start to a window the
# desktop or another test runs.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" PATH="$root/usr/bin:$PATH" "$exe" \
    >"$work/app.log" 2>&1 &
app=$!
window=$(timeout 15 xdotool search --sync --onlyvisible --name '^Brevitone$' | head -1) || true
[ -n "$window" ] || { cat "$work/app.log"; fail "no window named Brevitone"; }
echo "window $window"

# The launcher ties the window to its entry through the window class.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/org.brevitone.Brevitone.desktop")
if command -v xprop >/dev/null; then
    xprop -id "$window" WM_CLASS | grep -q "\"$wmclass\"" ||
        fail "WM_CLASS $(xprop -id "$window" WM_CLASS) lacks StartupWMClass $wmclass"
fi

xdotool windowfocus --sync "$window"
xdotool key Escape
for _ in $(seq 100); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "still running 10 s after Escape"
code=0
wait "$app" || code=$?
app=""
[ "$code" -eq 0 ] || { cat "$work/app.log"; fail "exit status $code"; }
echo "PASS"
