"""The registered tray item as a panel reads it over D-Bus.

    tray_item.py                  → Id, Title, IconThemePath, IconName and the number of IconPixmap images,
                                    one per line
    tray_item.py render COLOUR X,Y...
                                  → the item's icon drawn as a GTK panel draws a symbolic icon, in the
                                    panel's text colour COLOUR (#rrggbb): whether GTK took it as
                                    symbolic, then "r,g,b,a" of each pixel asked for, one per line
"""
import sys

import dbus


def item_properties():
    bus = dbus.SessionBus()
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                        dbus_interface=dbus.PROPERTIES_IFACE)
    entry = str(items[-1])
    service, path = entry[:entry.index("/")], entry[entry.index("/"):]
    item = bus.get_object(service, path)
    props = {}
    for name in ("Id", "Title", "IconThemePath", "IconName", "IconPixmap"):
        try:
            props[name] = item.Get("org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.DBusException:
            props[name] = None
    return props


def render(props, colour, points):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk

    theme = Gtk.IconTheme.new()
    theme.set_search_path([str(props["IconThemePath"])])
    info = theme.lookup_icon(str(props["IconName"]), 44, Gtk.IconLookupFlags.FORCE_SIZE)
    if info is None:
        sys.exit("the icon is not found under its theme path")
    fg = Gdk.RGBA()
    fg.parse(colour)
    pixbuf, symbolic = info.load_symbolic(fg, None, None, None)
    print("symbolic" if symbolic else "plain")
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    for point in points:
        x, y = (int(v) for v in point.split(","))
        px = data[y * stride + x * n: y * stride + x * n + n]
        print(",".join(str(v) for v in (list(px) + [255])[:4]))


def main():
    props = item_properties()
    if len(sys.argv) > 1 and sys.argv[1] == "render":
        render(props, sys.argv[2], sys.argv[3:])
        return
    for name in ("Id", "Title", "IconThemePath", "IconName"):
        print(str(props[name]))
    print(len(props["IconPixmap"] or []))


if __name__ == "__main__":
    main()
