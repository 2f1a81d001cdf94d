#!/usr/bin/env bash
# GTK's file chooser (Qt's GTK platform theme) under a window manager, read through AT-SPI: it
# is titled "Open", held over the player (transient for its window), its filter reads "*.wav",
# the filter still lists WAV files in any letter case, and a file whose name is not UTF-8 is
# listed (as GLib shows it: U+FFFD and "(invalid encoding)") and, chosen, plays: that file, not
# the decoy its lossy decoding names. Skipped (77) without the theme plugin,
# openbox or the accessibility tools.
#   gtk_chooser.sh PATH/TO/brevitone PATH/TO/disk_output.py
set -u
app=$1
helper=$2
. "$(dirname "$0")/../support/x_session.sh"
need Xvfb xdotool xprop openbox dbus-daemon dbus-send python3
plugin=$(find /usr/lib -path '*qt6/plugins/platformthemes/libqgtk3.so' 2>/dev/null | head -1)
[ -n "$plugin" ] || { echo "SKIP: qt6-gtk-platformtheme is not installed"; exit $skip; }
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "SKIP: at-spi2-core is not installed"; exit $skip; }
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed"; exit $skip; }

start_x
start_bus
"$launcher" --launch-immediately >"$tmp/a11y.log" 2>&1 &
pids="$pids $!"
start_openbox
export QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita GSETTINGS_BACKEND=memory
mkdir -p "$tmp/music" "$tmp/config/brevitone"
for f in a.wav B.WAV c.Wav d.txt; do python3 "$helper" make "$tmp/music/$f"; done
bad=$(printf '%s/music/bad\377\376.wav' "$tmp")
python3 "$helper" make "$bad"
# The decoy is no sound at all: opening it is refused.
printf 'not a WAV file' >"$(printf '%s/music/bad\357\277\275\357\277\275.wav' "$tmp")"
printf '[files]\nlastFolder=%s\n' "$tmp/music" >"$tmp/config/brevitone/brevitone.ini"
start_app "$app"
find_main
# openbox has mapped the window once it has put its frame around it.
retry 10 sh -c "xprop -id $main _NET_FRAME_EXTENTS | grep -q =" ||
    { cat "$tmp/wm.log"; xwininfo -id "$main" | grep -E "Map State|xwininfo"
        fail "openbox did not manage the window"; }
# A loaded machine can drop the click while the window maps: OPEN again, three times at most.
for attempt in 1 2 3; do
    click 8 8 27 15  # OPEN
    retry 8 find_window Open >"$tmp/dialog" && break
    [ "$attempt" -lt 3 ] || fail "no file dialog titled Open"
done
dialog=$(cat "$tmp/dialog")
transient=$(xprop -id "$dialog" WM_TRANSIENT_FOR | sed -n 's/.*window id # //p')
[ -n "$transient" ] && [ $((transient)) -eq "$main" ] ||
    fail "the dialog is transient for '$transient', not the player ($main)"

/usr/bin/python3 - "$tmp/row" <<'PY' || fail "through AT-SPI"
import sys, time
import pyatspi

def nodes(node, out, depth=0):
    if node is None or depth > 30:
        return out
    out.append(node)
    for i in range(node.childCount):
        nodes(node.getChildAtIndex(i), out, depth + 1)
    return out

def chooser():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        for n in nodes(app, []) if app is not None else []:
            if n.getRoleName() == "file chooser" and n.parent.getRoleName() == "application":
                return n
    return None

end = time.monotonic() + 20
found = None
while time.monotonic() < end:
    found = chooser()
    listed = found and {n.name for n in nodes(found, []) if n.getRoleName() == "table cell"}
    # All listed: the names that are there from the start, the one that is not UTF-8 too.
    if listed and "a.wav" in listed and any(n.startswith("bad\ufffd") for n in listed):
        break
    time.sleep(0.2)
if found is None:
    print("FAIL: no GTK file chooser through AT-SPI")
    sys.exit(1)
if found.name != "Open":
    print("FAIL: the chooser is titled %r" % found.name)
    sys.exit(1)
combos = [n.name for n in nodes(found, []) if n.getRoleName() == "combo box"]
if "*.wav" not in combos:
    print("FAIL: the filter reads %s" % combos)
    sys.exit(1)
wavs = sorted(n for n in listed if n.endswith((".wav", ".WAV", ".Wav", ".txt")))
if wavs != ["B.WAV", "a.wav", "c.Wav"]:
    print("FAIL: the chooser lists %s (of %s)" % (wavs, sorted(listed)))
    sys.exit(1)
# GLib shows both the name that is not UTF-8 and its decoy (which holds a real U+FFFD) as
# "bad\ufffd\ufffd.wav (invalid encoding)": the file is the row of its size.
# A double click on it opens it.
cells = [n for n in nodes(found, []) if n.getRoleName() == "table cell"]
for i, cell in enumerate(cells):
    if not cell.name.startswith("bad\ufffd\ufffd.wav ("):
        continue
    row = []  # the cells after it, up to the next row's name
    for later in cells[i + 1 : i + 8]:
        if later.name.endswith((".wav", ".WAV", ".Wav", ".txt", ")")):
            break
        row.append(later.name)
    if "176.4\xa0kB" in row:
        box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        with open(sys.argv[1], "w") as f:
            f.write("%d %d\n" % (box.x + box.width // 2, box.y + box.height // 2))
        sys.exit(0)
print("FAIL: the name that is not UTF-8 is not listed: %s" % sorted(listed))
sys.exit(1)
PY
read -r x y <"$tmp/row"
xdotool mousemove "$x" "$y" click --repeat 2 --delay 80 1
retry 10 sh -c "! xdotool search --onlyvisible --name '^Open\$' >/dev/null 2>&1" ||
    fail "the chooser did not close"
# The file the player holds, by its exact name (the other WAVs hold the same sound).
service=org.mpris.MediaPlayer2.brevitone
metadata() {
    dbus-send --session --print-reply --reply-timeout=5000 --dest=$service /org/mpris/MediaPlayer2 \
        org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player \
        string:Metadata >"$tmp/reply" 2>&1 && grep -q xesam:url "$tmp/reply"
}
retry 10 metadata || fail "no file on the bus: $(cat "$tmp/reply")"
grep -qF "\"file://$tmp/music/bad%FF%FE.wav\"" "$tmp/reply" || fail "chosen: $(cat "$tmp/reply")"
grep -q "Open Wave File Failed" "$tmp/app.log" && fail "the chosen name was refused"
click 9 43 35 10  # Play
retry 15 python3 "$helper" check "$bad" "$out" >/dev/null ||
    { python3 "$helper" check "$bad" "$out"; fail "the output does not hold the chosen file"; }
kill -TERM "$app_pid"
end_with_0 "SIGTERM"
echo "PASS"
