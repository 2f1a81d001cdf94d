#!/usr/bin/python3
"""The player window through AT-SPI, as a screen reader sees it, while a 10 s file plays.

  screen_reader.py   (DBUS_SESSION_BUS_ADDRESS and DISPLAY of the running program)

The controls' names, the slider's position spoken as a time, and a value set on the slider
seeking as a drag does (the position read back over MPRIS with playerctl).
"""
import re
import subprocess
import sys
import time

import pyatspi


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def eventually(seconds, check):
    """check() every 0.1 s until it returns a true value; that value, or None."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def controls_of(node, out, depth=0):
    if node is None or depth > 8:
        return out
    out.append(node)
    for i in range(node.childCount):
        controls_of(node.getChildAtIndex(i), out, depth + 1)
    return out


def player():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "brevitone":
            nodes = controls_of(app, [])
            if any(n.getRoleName() == "slider" for n in nodes):
                return nodes
    return None


def position():
    out = subprocess.run(["playerctl", "--player=brevitone", "position"],
                         capture_output=True, text=True).stdout.strip()
    return float(out) if out else -1.0


nodes = eventually(20, player) or fail("no brevitone window through AT-SPI")
by_role = {}
for n in nodes:
    by_role.setdefault(n.getRoleName(), []).append(n)
buttons = sorted(n.name for n in by_role.get("push button", []))
if buttons != sorted(["OK", "OPEN", "Play", "Stop", "Pause"]):
    fail("the buttons are named %s" % buttons)
texts = by_role.get("text", [])
if [t.name for t in texts] != ["File path"]:
    fail("the path box is named %s" % [t.name for t in texts])
slider = by_role["slider"][0]
if slider.name != "Position":
    fail("the slider is named %r" % slider.name)

spoken = re.compile(r"^0:(\d\d) of 0:10$")
said = eventually(10, lambda: spoken.match(slider.description))
said or fail("the slider says %r, not its position as a time" % slider.description)
# It follows playback.
first = int(said.group(1))
eventually(5, lambda: (m := spoken.match(slider.description)) and int(m.group(1)) > first) or \
    fail("the spoken position stays at %r while playing" % slider.description)

value = slider.queryValue()
if value.maximumValue <= 0:
    fail("the slider's range is %s..%s" % (value.minimumValue, value.maximumValue))


def seek(fraction, low, high):
    target = int(value.maximumValue * fraction)
    value.currentValue = target
    if not eventually(5, lambda: low <= position() <= high):
        fail("a value of %d set through AT-SPI left the position at %.2f s, not in [%s, %s]"
             % (target, position(), low, high))
    eventually(5, lambda: (m := spoken.match(slider.description)) and
               int(low) <= int(m.group(1)) <= high) or \
        fail("after the seek the slider says %r" % slider.description)


# Back while playing (playback alone never goes back), then ahead while paused (where the
# position stays put): each a seek, as a drag released there.
eventually(10, lambda: position() >= 2.5) or fail("the file does not play on")
seek(0.1, 0.9, 2.4)
subprocess.run(["playerctl", "--player=brevitone", "pause"])
eventually(5, lambda: subprocess.run(["playerctl", "--player=brevitone", "status"],
                                     capture_output=True, text=True).stdout.strip() == "Paused") \
    or fail("the player did not pause")
seek(0.8, 7.9, 8.1)
print("PASS")
