"""Plain windows of another program, driven line by line on stdin:
    open X Y W H [decorated] [argb] [hole]
                     a new window at that place ("opened N XID" once it is mapped): undecorated unless
                     "decorated"; "argb" gives it a 32-bit visual and a half-transparent background;
                     "hole" shapes it (XShape bounding region) as a frame round a 200 x 200 hole in its middle
    hide N / show N  unmaps or maps window N again ("hidden N" / "shown N")
    full N / unfull N  full-screen on or off ("full N" / "unfull N" once the window manager has done it)
    max N            maximized ("max N" once the window manager has done it)
    composited       "composited" once a compositing manager runs on the screen
Run with /usr/bin/python3 (needs python3-gi).
"""
import ctypes
import sys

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


def shape_with_hole(xid, width, height, hole=200):
    """Sets the window's bounding region to its area less a hole in the middle, on a connection of its
    own, and waits until the server has done it (so it holds before the window is mapped)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xext = ctypes.CDLL("libXext.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xext.XShapeCombineRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                             ctypes.POINTER(XRectangle), ctypes.c_int, ctypes.c_int, ctypes.c_int]
    left, top = (width - hole) // 2, (height - hole) // 2
    rects = (XRectangle * 4)(XRectangle(0, 0, width, top), XRectangle(0, top + hole, width, height - top - hole),
                             XRectangle(0, top, left, hole), XRectangle(left + hole, top, width - left - hole, hole))
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display for the shape")
    shape_bounding, shape_set, unsorted = 0, 0, 0
    xext.XShapeCombineRectangles(display, xid, shape_bounding, 0, 0, rects, 4, shape_set, unsorted)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)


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
