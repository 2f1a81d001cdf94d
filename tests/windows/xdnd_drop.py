#!/usr/bin/env python3
"""Drops one file on an X window as a file manager does, by the X drag-and-drop protocol
(version 5): enter, position, the target's status, drop, the file's URI handed over through the
selection, the target's finish. Over libX11 by ctypes: nothing to install.
    xdnd_drop.py WINDOW_ID X Y PATH    (X Y: the point of the drop, on the screen)
Exit 0 once the target took the drop, 1 when it refused it or did not answer within 10 s."""
import ctypes
import ctypes.util
import select
import sys
import time
import urllib.parse

x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
Window = Atom = ctypes.c_ulong
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window] + [ctypes.c_int] * 2 + \
    [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                              ctypes.c_char_p, ctypes.c_int]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XConnectionNumber.argtypes = [ctypes.c_void_p]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom),
                ("time", ctypes.c_ulong)]


class Selection(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", ClientMessage),
                ("request", SelectionRequest), ("selection", Selection),
                ("pad", ctypes.c_long * 24)]


CLIENT_MESSAGE, SELECTION_REQUEST, SELECTION_NOTIFY = 33, 30, 31


def main():
    target, px, py, path = int(sys.argv[1], 0), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    d = x.XOpenDisplay(None)
    if not d:
        sys.exit("no X display")
    atom = {n: x.XInternAtom(d, n.encode(), 0) for n in (
        "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
        "XdndSelection", "XdndActionCopy", "text/uri-list")}
    source = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
    x.XSetSelectionOwner(d, atom["XdndSelection"], source, 0)
    uri = ("file://" + urllib.parse.quote(path) + "\r\n").encode()

    def send(kind, *data):
        e = Event()
        e.client.type = CLIENT_MESSAGE
        e.client.window = target
        e.client.message_type = atom[kind]
        e.client.format = 32
        e.client.l[0] = source
        for i, v in enumerate(data, 1):
            e.client.l[i] = v
        x.XSendEvent(d, target, 0, 0, ctypes.byref(e))
        x.XFlush(d)

    def next_event(until):
        while time.monotonic() < until:
            if x.XPending(d) == 0:
                select.select([x.XConnectionNumber(d)], [], [], 0.1)
                continue
            e = Event()
            x.XNextEvent(d, ctypes.byref(e))
            if e.type == SELECTION_REQUEST:  # the target asks for the file's URI
                r = e.request
                s = Event()
                s.selection.type = SELECTION_NOTIFY
                s.selection.requestor = r.requestor
                s.selection.selection = r.selection
                s.selection.target = r.target
                s.selection.time = r.time
                s.selection.property = 0
                if r.target == atom["text/uri-list"]:
                    x.XChangeProperty(d, r.requestor, r.property, r.target, 8, 0, uri, len(uri))
                    s.selection.property = r.property
                x.XSendEvent(d, r.requestor, 0, 0, ctypes.byref(s))
                x.XFlush(d)
                continue
            if e.type == CLIENT_MESSAGE:
                return e.client
        return None

    until = time.monotonic() + 10
    send("XdndEnter", 5 << 24, atom["text/uri-list"], 0, 0)
    send("XdndPosition", 0, (px << 16) | py, 0, atom["XdndActionCopy"])
    while True:
        m = next_event(until)
        if m is None:
            sys.exit("no status from the target")
        if m.message_type == atom["XdndStatus"]:
            break
    if not m.l[1] & 1:
        sys.exit("the target refuses the drop")
    send("XdndDrop", 0, 0)
    while True:
        m = next_event(until)
        if m is None:
            sys.exit("no finish from the target")
        if m.message_type == atom["XdndFinished"]:
            return


main()
