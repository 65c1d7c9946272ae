#!/usr/bin/env python3
"""A tray host's panel as far as activation tokens go: a GTK window that, at each click on it,
asks the compositor for an xdg-activation token for that click, as a host does before it calls an
item, and prints it as a line "token TOKEN". Prints "shown" once the window is up."""
import gi

gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

TITLE = "tray-host"


def token():
    # GTK asks with the click's serial and its focused window, which a compositor checks.
    context = Gdk.Display.get_default().get_app_launch_context()
    info = Gio.AppInfo.create_from_commandline("true", "host", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    return context.get_startup_notify_id(info, [])


def activate(app):
    window = Gtk.ApplicationWindow(application=app, title=TITLE)
    click = Gtk.GestureClick()
    click.connect("released", lambda *_: print("token", token(), flush=True))
    window.add_controller(click)
    window.present()
    print("shown", flush=True)


app = Gtk.Application(application_id="org.example.TrayHost", flags=Gio.ApplicationFlags.NON_UNIQUE)
app.connect("activate", activate)
app.run([])
