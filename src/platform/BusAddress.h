#pragma once
#include <optional>
#include <string>

// Where the D-Bus buses are, the one rule for every part of the program that joins one.
//
// Two D-Bus stacks speak on these buses, on purpose:
// - The core's services (notifications, the Secret Service keychain, logind's wake signal) use
//   GDBus, in the module gaugelet-dbus.so (platform/linux/DBusServices.h). The core has no Qt: these
//   backends also serve the command-line modes, which never load Qt, and they are called from
//   worker threads. GDBus runs its connection on a thread of its own, needs no event loop of ours,
//   and its module is opened only once a bus is used.
// - The tray icon and its menu (ui/StatusNotifierItem.h, ui/DBusMenuExporter.h) use QtDBus: they
//   are Qt objects exported on the bus and answered on Qt's event loop, in the interface module
//   that has Qt loaded anyway, and their values are Qt's own (pixmaps, menus, variants).
// One stack for both would mean Qt in the core, or GLib's main loop driving Qt objects (which Qt
// built without GLib integration does not offer) and our own marshalling of Qt's types. The cost
// of two is a second connection to the session bus from the tray application; each stack keeps
// to its own objects, so nothing is shared across them but this address.

// The session bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket exists.
// Nothing otherwise; a bus is never launched ("autolaunch:" addresses are refused).
std::optional<std::string> sessionBusAddress();

// The system bus: DBUS_SYSTEM_BUS_ADDRESS, else the usual socket when it exists.
std::optional<std::string> systemBusAddress();
