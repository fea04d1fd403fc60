"""Prints the registered tray item's Id, Title, IconThemePath and IconName, one per line, as a panel reads them."""
import dbus

bus = dbus.SessionBus()
watcher = bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                    dbus_interface=dbus.PROPERTIES_IFACE)
entry = str(items[-1])
service, path = entry[:entry.index("/")], entry[entry.index("/"):]
item = bus.get_object(service, path)
for name in ("Id", "Title", "IconThemePath", "IconName"):
    print(str(item.Get("org.kde.StatusNotifierItem", name, dbus_interface=dbus.PROPERTIES_IFACE)))
