#!/usr/bin/env python3
"""Clicks a tray icon through XTest and times how long the app takes to map its popup.

Usage: click_latency.py ROUNDS NAME=PID [NAME=PID ...]

For each app (given by the PID its windows carry in _NET_WM_PID) it finds the icon embedded in the tray,
then, alternating between the apps round by round, presses and releases the left button on the icon and
waits for a new top-level window of that app to be mapped (MapNotify on the root window); Escape then
closes the popup and the next click waits until it is unmapped. Prints one line per app: the median and
the spread of the click-to-map times in milliseconds, then the time of the very first click (the first
opening after launch, not counted in the median). Talks to the X server named by DISPLAY with Xlib
and the XTest extension, nothing else.
"""

import ctypes
import ctypes.util
import statistics
import sys
import time

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

MapNotify = 19
UnmapNotify = 18
SubstructureNotifyMask = 1 << 19
IsViewable = 2
XA_CARDINAL = 6
XK_Escape = 0xFF1B


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XMapEvent(ctypes.Structure):
    # Also the layout of XUnmapEvent up to the window.
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("event", Window),
        ("window", Window),
        ("override_redirect", ctypes.c_int),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
        ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
        ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = Window
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = Atom
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
xlib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
xlib.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
xlib.XPending.argtypes = [ctypes.c_void_p]
xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XConnectionNumber.argtypes = [ctypes.c_void_p]
xlib.XKeysymToKeycode.restype = ctypes.c_ubyte
xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("click_latency: cannot open the display")
root = xlib.XDefaultRootWindow(display)
pid_atom = xlib.XInternAtom(display, b"_NET_WM_PID", 0)


def window_pid(window):
    kind, fmt = Atom(), ctypes.c_int()
    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if xlib.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, XA_CARDINAL, ctypes.byref(kind),
                               ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                               ctypes.byref(data)) != 0 or not data.value:
        return None
    pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
    xlib.XFree(data)
    return pid


def children(window):
    root_out, parent = Window(), Window()
    kids, count = ctypes.POINTER(Window)(), ctypes.c_uint()
    if not xlib.XQueryTree(display, window, ctypes.byref(root_out), ctypes.byref(parent), ctypes.byref(kids),
                           ctypes.byref(count)):
        return []
    found = [kids[i] for i in range(count.value)]
    if kids:
        xlib.XFree(kids)
    return found


def attributes(window):
    attrs = XWindowAttributes()
    if not xlib.XGetWindowAttributes(display, window, ctypes.byref(attrs)):
        return None
    return attrs


def icon_centre(pid):
    """The root position of the centre of the app's icon: its small viewable window inside the tray."""
    stack = [(w, 1) for w in children(root)]
    while stack:
        window, depth = stack.pop()
        attrs = attributes(window)
        if attrs is None or attrs.map_state != IsViewable:
            continue
        if depth > 1 and window_pid(window) == pid and attrs.width <= 64 and attrs.height <= 64:
            x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
            xlib.XTranslateCoordinates(display, window, root, attrs.width // 2, attrs.height // 2,
                                       ctypes.byref(x), ctypes.byref(y), ctypes.byref(child))
            return x.value, y.value
        stack.extend((w, depth + 1) for w in children(window))
    return None


def next_event(deadline):
    event = XEvent()
    while time.monotonic() < deadline:
        if xlib.XPending(display):
            xlib.XNextEvent(display, ctypes.byref(event))
            return event
        time.sleep(0.0002)
    return None


def wait_for(kind, matches, seconds):
    deadline = time.monotonic() + seconds
    while True:
        event = next_event(deadline)
        if event is None:
            return None
        if event.type == kind:
            detail = ctypes.cast(ctypes.byref(event), ctypes.POINTER(XMapEvent)).contents
            if matches(detail.window):
                return detail.window


def drain():
    event = XEvent()
    while xlib.XPending(display):
        xlib.XNextEvent(display, ctypes.byref(event))


def click_and_time(pid, centre):
    """Milliseconds from the click to the app's popup being mapped, then closes the popup."""
    xtst.XTestFakeMotionEvent(display, -1, centre[0], centre[1], 0)
    xlib.XSync(display, 0)
    time.sleep(0.15)
    drain()
    start = time.monotonic()
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    xlib.XFlush(display)
    popup = wait_for(MapNotify, lambda w: window_pid(w) == pid, 20)
    elapsed = (time.monotonic() - start) * 1000
    if popup is None:
        sys.exit(f"click_latency: no popup of pid {pid} was mapped within 20 s")
    time.sleep(0.3)
    escape = xlib.XKeysymToKeycode(display, XK_Escape)
    xtst.XTestFakeKeyEvent(display, escape, 1, 0)
    xtst.XTestFakeKeyEvent(display, escape, 0, 0)
    xlib.XFlush(display)
    if wait_for(UnmapNotify, lambda w: w == popup, 10) is None:
        sys.exit(f"click_latency: the popup of pid {pid} did not close on Escape")
    time.sleep(0.3)
    return elapsed


def main(argv):
    rounds = int(argv[1])
    apps = [(name, int(pid)) for name, pid in (arg.split("=", 1) for arg in argv[2:])]
    xlib.XSelectInput(display, root, SubstructureNotifyMask)
    centres = {}
    for name, pid in apps:
        deadline = time.monotonic() + 20
        while (centre := icon_centre(pid)) is None:
            if time.monotonic() > deadline:
                sys.exit(f"click_latency: no tray icon of {name} (pid {pid})")
            time.sleep(0.2)
        centres[name] = centre
    times = {name: [] for name, _ in apps}
    first = {}
    for _ in range(2):   # warm-up: fonts, styles, the first build of the rows; the first is told apart
        for name, pid in apps:
            first.setdefault(name, click_and_time(pid, centres[name]))
    for _ in range(rounds):
        for name, pid in apps:
            times[name].append(click_and_time(pid, centres[name]))
    for name, _ in apps:
        values = sorted(times[name])
        print(f"{name} {statistics.median(values):.2f} {values[0]:.2f} {values[-1]:.2f} {first[name]:.2f}")


if __name__ == "__main__":
    main(sys.argv)
