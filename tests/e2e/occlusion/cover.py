"""Plain windows of another program, driven line by line on stdin:
    open X Y W H [decorated] [argb] [hole]
                     a new window at that place ("opened N XID" once it is mapped): undecorated unless
                     "decorated"; "argb" gives it a 32-bit visual and a half-transparent background;
                     "hole" shapes it (XShape bounding region) as a frame round a 200 x 200 hole in its middle
    hide N / show N  unmaps or maps window N again ("hidden N" / "shown N")
    full N / unfull N  full-screen on or off ("full N" / "unfull N" once the window manager has done it)
    max N            maximized ("max N" once the window manager has done it)
    composited       "composited" once a compositing manager runs on the screen
    declare N COUNT  window N declares its whole area opaque COUNT times over (_NET_WM_OPAQUE_REGION), as a
                     client that wants every check of the stack to be slow ("declared N COUNT")
    bands N ROWS PER_ROW
                     shapes window N as ROWS rows of PER_ROW rectangles each, gaps between them
                     ("banded N COUNT", COUNT as the X server now holds it)
    storm N RATE     changes window N's opacity property RATE times a second until "calm N", set to opaque
                     and removed by turns (opaque either way, so that what it declares always counts)
                     ("storming N" once the first change is done; "calm N CHANGES SECONDS")
Run with /usr/bin/python3 (needs python3-gi).
"""
import ctypes
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

windows = []


def say(text):
    print(text, flush=True)


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]


def xlib():
    """libX11 and libXext with the calls used here declared."""
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    # Format-32 property data is passed as C longs.
    x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    xext.XShapeCombineRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                             ctypes.POINTER(XRectangle), ctypes.c_int, ctypes.c_int, ctypes.c_int]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_int)]
    return x11, xext


X11, XEXT = xlib()
SHAPE_BOUNDING, SHAPE_SET, UNSORTED, PROP_MODE_REPLACE, XA_CARDINAL = 0, 0, 0, 0, 6


def connection():
    """A connection of its own, so that what is done on it is done once XSync returns."""
    display = X11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    return display


def set_shape(xid, rects):
    """Sets the window's bounding region to `rects` and waits until the server has done it (so it holds
    before the window is mapped); the number of rectangles the server now holds for it."""
    display = connection()
    array = (XRectangle * len(rects))(*rects)
    XEXT.XShapeCombineRectangles(display, xid, SHAPE_BOUNDING, 0, 0, array, len(rects), SHAPE_SET, UNSORTED)
    count, ordering = ctypes.c_int(), ctypes.c_int()
    held = XEXT.XShapeGetRectangles(display, xid, SHAPE_BOUNDING, ctypes.byref(count), ctypes.byref(ordering))
    if held:
        X11.XFree(held)
    X11.XCloseDisplay(display)
    return count.value


def shape_with_hole(xid, width, height, hole=200):
    """Sets the window's bounding region to its area less a hole in the middle."""
    left, top = (width - hole) // 2, (height - hole) // 2
    set_shape(xid, [XRectangle(0, 0, width, top), XRectangle(0, top + hole, width, height - top - hole),
                    XRectangle(0, top, left, hole), XRectangle(left + hole, top, width - left - hole, hole)])


def shape_in_bands(xid, width, height, rows, per_row):
    """Shapes the window as `rows` rows of `per_row` rectangles, each half its row's height and half its
    column's width, so that none touch; how many rectangles the server holds."""
    row, column = height // rows, width // per_row
    return set_shape(xid, [XRectangle(c * column, r * row, max(column // 2, 1), max(row // 2, 1))
                           for r in range(rows) for c in range(per_row)])


def set_cardinals(display, xid, name, values):
    data = (ctypes.c_ulong * len(values))(*values)
    X11.XChangeProperty(display, xid, X11.XInternAtom(display, name, 0), XA_CARDINAL, 32, PROP_MODE_REPLACE, data,
                        len(values))


def declare(xid, width, height, count):
    display = connection()
    set_cardinals(display, xid, b"_NET_WM_OPAQUE_REGION", [0, 0, width, height] * count)
    X11.XSync(display, 0)
    X11.XCloseDisplay(display)


class Storm:
    """Changes a window's opacity `rate` times a second on a thread and a connection of its own."""

    def __init__(self, n, xid, rate):
        self.n, self.xid, self.rate = n, xid, rate
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        display = connection()
        opacity = X11.XInternAtom(display, b"_NET_WM_WINDOW_OPACITY", 0)
        start, changes = time.monotonic(), 0
        while not self.stop.is_set():
            if changes % 2:
                X11.XDeleteProperty(display, self.xid, opacity)
            else:
                set_cardinals(display, self.xid, b"_NET_WM_WINDOW_OPACITY", [0xFFFFFFFF])
            changes += 1
            X11.XFlush(display)
            if changes == 1:
                X11.XSync(display, 0)
                say(f"storming {self.n}")
            # Each change on time from the start, so that the rate holds whatever the sleeps' grain.
            ahead = start + changes / self.rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        X11.XCloseDisplay(display)
        say(f"calm {self.n} {changes} {time.monotonic() - start:.2f}")


storms = {}


def opened(window, n):
    say(f"opened {n} {window.get_window().get_xid():#x}")
    return False


def state_changed(window, event, n):
    flags = Gdk.WindowState
    if event.changed_mask & flags.FULLSCREEN:
        say(("full " if event.new_window_state & flags.FULLSCREEN else "unfull ") + str(n))
    if event.changed_mask & flags.MAXIMIZED and event.new_window_state & flags.MAXIMIZED:
        say(f"max {n}")
    return False


def composited(screen):
    if screen.is_composited():
        say("composited")
        return True
    return False


def open_window(x, y, w, h, flags):
    n = len(windows)
    window = Gtk.Window(title=f"cover {n}")
    window.set_decorated("decorated" in flags)
    window.set_default_size(w, h)
    window.move(x, y)
    if "argb" in flags:
        visual = window.get_screen().get_rgba_visual()
        if visual is None:
            raise RuntimeError("the screen has no 32-bit visual")
        window.set_visual(visual)
        css = Gtk.CssProvider()
        css.load_from_data(b"window { background-color: rgba(40, 120, 200, 0.4); }")
        window.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window.connect("map-event", lambda win, _e: opened(win, n))
    window.connect("window-state-event", state_changed, n)
    windows.append(window)
    if "hole" in flags:
        window.realize()
        shape_with_hole(window.get_window().get_xid(), w, h)
    window.show_all()


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    word, *args = line.split()
    if word == "open":
        open_window(*map(int, args[:4]), set(args[4:]))
    elif word in ("declare", "bands", "storm", "calm"):
        n = int(args[0])
        gdk_window = windows[n].get_window()
        xid, width, height = gdk_window.get_xid(), gdk_window.get_width(), gdk_window.get_height()
        if word == "declare":
            declare(xid, width, height, int(args[1]))
            say(f"declared {n} {args[1]}")
        elif word == "bands":
            say(f"banded {n} {shape_in_bands(xid, width, height, int(args[1]), int(args[2]))}")
        elif word == "storm":
            storms[n] = Storm(n, xid, int(args[1]))
        else:
            storms[n].stop.set()
    elif word == "composited":
        screen = Gdk.Screen.get_default()
        if not composited(screen):
            screen.connect("composited-changed", composited)
    else:
        n = int(args[0])
        window = windows[n]
        if word == "hide":
            window.hide()
            say(f"hidden {n}")
        elif word == "show":
            window.show()
            say(f"shown {n}")
        elif word == "full":
            window.fullscreen()
        elif word == "unfull":
            window.unfullscreen()
        elif word == "max":
            window.maximize()
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
