#!/usr/bin/python3
"""A StatusNotifierWatcher with a host, as a panel's tray offers it, and a probe that looks at
and clicks the items registered with it, over the session bus.

  sni_host.py watch           own org.kde.StatusNotifierWatcher; print "ready", then one line
                              per registration ("registered SERVICE") and loss ("lost SERVICE")
  sni_host.py item            print the newest registered item as JSON: its properties and the
                              entries of its menu (com.canonical.dbusmenu)
  sni_host.py activate        call Activate on it, as a left click on the icon does
  sni_host.py click LABEL     send the dbusmenu "clicked" event to the menu entry LABEL
  sni_host.py gone SERVICE    exit 0 when SERVICE has no owner on the bus, else 1
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"

INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.items = []
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus")

    def owner_changed(self, name, old, new):
        if new:
            return
        for entry in [e for e in self.items if e.split("/")[0] == name]:
            self.items.remove(entry)
            self.StatusNotifierItemUnregistered(entry)
            print("lost", entry, flush=True)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A service name, or an object path on the caller's own connection.
        entry = sender + service if service.startswith("/") else service
        if entry not in self.items:
            self.items.append(entry)
        self.StatusNotifierItemRegistered(entry)
        print("registered", entry, flush=True)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def values(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    # Qt reads the properties through an interface built from this description.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="",
                         out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.values()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.values() if interface == WATCHER else {}


def watch():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    watcher.StatusNotifierHostRegistered()
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


def first_item(bus):
    watcher = bus.get_object(WATCHER, WATCHER_PATH)
    items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems", dbus_interface=PROPS)
    if not items:
        sys.exit("no item is registered")
    # The newest: an earlier window's item may not have left yet.
    service, _, path = str(items[-1]).partition("/")
    return service, "/" + path if path else "/StatusNotifierItem"


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte,)):
        return int(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Int16,
                          dbus.UInt16)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    return value


def menu_entries(bus, service, menu_path):
    menu = bus.get_object(service, menu_path)
    menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU)
    _, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                               dbus_interface=MENU)
    entries = []
    for child in layout[2]:
        ident, props = int(child[0]), child[1]
        entries.append({
            "id": ident,
            "label": str(props.get("label", "")),
            "type": str(props.get("type", "standard")),
            "enabled": bool(props.get("enabled", True)),
            "visible": bool(props.get("visible", True)),
        })
    return entries


def item():
    bus = dbus.SessionBus()
    service, path = first_item(bus)
    obj = bus.get_object(service, path)
    props = obj.GetAll(ITEM, dbus_interface=PROPS)
    pixmaps = [[int(w), int(h), len(data)] for w, h, data in props.get("IconPixmap", [])]
    tip = props.get("ToolTip")
    out = {
        "service": service,
        "path": path,
        "id": str(props.get("Id", "")),
        "title": str(props.get("Title", "")),
        "status": str(props.get("Status", "")),
        "iconName": str(props.get("IconName", "")),
        "iconPixmaps": pixmaps,
        "toolTipTitle": str(tip[2]) if tip else "",
        "toolTipText": str(tip[3]) if tip else "",
        "menu": str(props.get("Menu", "")),
    }
    out["entries"] = menu_entries(bus, service, out["menu"]) if out["menu"] else []
    print(json.dumps(out))


def activate():
    bus = dbus.SessionBus()
    service, path = first_item(bus)
    bus.get_object(service, path).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)


def click(label):
    bus = dbus.SessionBus()
    service, path = first_item(bus)
    menu_path = bus.get_object(service, path).Get(ITEM, "Menu", dbus_interface=PROPS)
    for entry in menu_entries(bus, service, menu_path):
        if entry["label"] == label:
            menu = bus.get_object(service, menu_path)
            try:
                menu.Event(dbus.Int32(entry["id"]), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(0), dbus_interface=MENU)
            except dbus.exceptions.DBusException as e:
                # Quit may end the program before it answers.
                if "NoReply" not in e.get_dbus_name() and "ServiceUnknown" not in str(e):
                    raise
            return
    sys.exit("no menu entry " + label)


def gone(service):
    bus = dbus.SessionBus()
    owned = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").NameHasOwner(
        service, dbus_interface="org.freedesktop.DBus")
    sys.exit(1 if owned else 0)


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "watch":
        watch()
    elif command == "item":
        item()
    elif command == "activate":
        activate()
    elif command == "click" and len(sys.argv) == 3:
        click(sys.argv[2])
    elif command == "gone" and len(sys.argv) == 3:
        gone(sys.argv[2])
    else:
        sys.exit(__doc__)
