"""Reads and drives the registered tray icon's menu over D-Bus, as a panel does.

    tray_client.py layout          → one line per menu item: id, label, toggle-state (tab-separated)
    tray_client.py click LABEL     → sends the "clicked" event to the item with that label
    tray_client.py quit LABEL      → the same for an item that ends the program, which may then leave
                                     before it answers
    tray_client.py tooltip         → the item's title, which panels show as its tooltip
    tray_client.py items           → how many items are registered with the watcher
"""
import sys
import time

import dbus


def item(bus):
    watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
    items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                        dbus_interface=dbus.PROPERTIES_IFACE)
    if not items:
        return None, None
    entry = str(items[-1])
    service, path = entry[:entry.index("/")], entry[entry.index("/"):]
    return service, path


def menu(bus):
    service, path = item(bus)
    if not service:
        return None
    obj = bus.get_object(service, path)
    menu_path = obj.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    return bus.get_object(service, menu_path)


def entries(bus):
    m = menu(bus)
    if m is None:
        return m, []
    _, (_, _, children) = m.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")
    rows = []
    for child in children:
        ident, props, _ = child
        if props.get("type") == "separator":
            continue
        label = str(props.get("label", "")).replace("_", "")
        rows.append((int(ident), label, int(props.get("toggle-state", -1))))
    return m, rows


def main():
    bus = dbus.SessionBus()
    command = sys.argv[1]
    if command == "layout":
        for ident, label, toggle in entries(bus)[1]:
            print(f"{ident}\t{label}\t{toggle}")
    elif command in ("click", "quit"):
        m, rows = entries(bus)
        matches = [ident for ident, label, _ in rows if label == sys.argv[2]]
        if not matches:
            sys.exit(f"no menu item labelled {sys.argv[2]!r}: {rows}")
        try:
            m.Event(matches[0], "clicked", dbus.String("", variant_level=1), dbus.UInt32(int(time.time())),
                    dbus_interface="com.canonical.dbusmenu")
        except dbus.exceptions.DBusException as e:
            if command != "quit" or e.get_dbus_name() != "org.freedesktop.DBus.Error.NoReply":
                raise
    elif command == "items":
        watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        print(len(watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                              dbus_interface=dbus.PROPERTIES_IFACE)))
    elif command == "tooltip":
        service, path = item(bus)
        obj = bus.get_object(service, path)
        print(str(obj.Get("org.kde.StatusNotifierItem", "Title", dbus_interface=dbus.PROPERTIES_IFACE)))


if __name__ == "__main__":
    main()
