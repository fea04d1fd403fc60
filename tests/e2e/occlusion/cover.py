"""Plain windows of another program, driven line by line on stdin:
    open X Y W H     a new undecorated window at that place ("opened N XID" once it is mapped)
    hide N / show N  unmaps or maps window N again ("hidden N" / "shown N")
    full N / unfull N  full-screen on or off ("full N" / "unfull N" once the window manager has done it)
Run with /usr/bin/python3 (needs python3-gi).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

windows = []


def say(text):
    print(text, flush=True)


def opened(window, n):
    say(f"opened {n} {window.get_window().get_xid():#x}")
    return False


def state_changed(window, event, n):
    if event.changed_mask & event.new_window_state.FULLSCREEN:
        say(("full " if event.new_window_state & event.new_window_state.FULLSCREEN else "unfull ") + str(n))
    return False


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    word, *args = line.split()
    if word == "open":
        x, y, w, h = map(int, args)
        n = len(windows)
        window = Gtk.Window(title=f"cover {n}")
        window.set_decorated(False)
        window.set_default_size(w, h)
        window.move(x, y)
        window.connect("map-event", lambda win, _e: opened(win, n))
        window.connect("window-state-event", state_changed, n)
        windows.append(window)
        window.show_all()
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
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
