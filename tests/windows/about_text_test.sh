#!/usr/bin/env bash
# The About box's Chinese line is drawn in glyphs under Wine, not in boxes: its capture splits
# into many different characters. The same line with the prefix's CJK font entries (FontLink and
# the SimSun substitutes) taken out is measured too and must differ: what the check sees is the
# font those entries bring. Skipped (77) without Wine.
#   about_text_test.sh BREVITONE.exe
set -u
exe=$1
. "$(dirname "$0")/wine_session.sh"
wine_need xdotool xwininfo xprop import convert python3
[ -f "$exe" ] || fail "no $exe"
glyphs="python3 $(dirname "$0")/glyphs.py"

wine_prefix
start_x
start_wm
start_sound

# about_line CAPTURE: the program started, About opened from the system menu, its second line
# (dialog units 40,25 119x8 of the 235x55 template) captured once painted (two captures alike),
# About and the program closed.
about_line() {
    local about= attempt x y w h
    wine_run "$exe"
    main_window
    for attempt in 1 2 3; do
        timeout 5 xdotool windowactivate --sync "$main" 2>/dev/null
        xdotool key --delay 100 alt+space Up Return
        about=$(find_toplevel '关于 Brevitone' 5) && break
        xdotool key Escape
    done
    [ -n "$about" ] || fail "About did not open from the system menu"
    geometry "$about" || fail "no geometry for About"
    x=$((win_x + 40 * win_w / 235)) y=$((win_y + 25 * win_h / 55))
    w=$((119 * win_w / 235)) h=$(((8 * win_h + 54) / 55))
    for attempt in $(seq 50); do
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "$1.next.png" 2>/dev/null
        if [ -f "$1" ] && [ "$($glyphs "$1" "$1.next.png")" = 0 ] &&
            [ "$($glyphs "$1" | cut -d' ' -f3)" -gt 0 ]; then
            break
        fi
        mv "$1.next.png" "$1"
        sleep 0.1
    done
    timeout 5 xdotool windowactivate --sync "$about" 2>/dev/null
    xdotool key Return
    retry 10 sh -c "! xdotool search --onlyvisible --name '^关于 Brevitone\$' >/dev/null 2>&1" ||
        fail "About's OK did not close it"
    main_window
    click_du 175 43 35 10  # OK
    end_with_0 "OK"
}

about_line "$tmp/linked.png"
read -r runs distinct ink <<<"$($glyphs "$tmp/linked.png")"
echo "with the CJK font entries: $runs runs of ink, $distinct different, $ink pixels"

key='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
wine reg delete "$key\\FontLink\\SystemLink" /f >/dev/null 2>&1 || fail "could not remove FontLink"
for name in SimSun NSimSun 宋体 新宋体; do
    wine reg delete "$key\\FontSubstitutes" /v "$name" /f >/dev/null 2>&1 ||
        fail "could not remove the substitute for $name"
done
wineserver -w
about_line "$tmp/bare.png"
read -r bare_runs bare_distinct bare_ink <<<"$($glyphs "$tmp/bare.png")"
echo "without them: $bare_runs runs of ink, $bare_distinct different, $bare_ink pixels"

# Ten Chinese characters and "WAV": boxes would all be one shape.
[ "$distinct" -ge 10 ] || fail "the Chinese line is not drawn in glyphs ($distinct different shapes)"
if [ "$bare_runs $bare_distinct $bare_ink" = "$runs $distinct $ink" ] &&
    [ "$($glyphs "$tmp/linked.png" "$tmp/bare.png" 2>/dev/null)" = 0 ]; then
    fail "the line is the same without the CJK font entries: the check does not see the font"
fi
echo PASS
