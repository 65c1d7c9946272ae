#!/usr/bin/python3
"""The real program in GNOME Shell's top bar, shown there by Debian's AppIndicator extension.

A headless GNOME Shell (43 on Debian 12, 48 on Debian 13) on a private session bus (and a private
stand-in for the system bus), run by an unprivileged account; the program as an X11 client
through XWayland and then forced onto Wayland. The shell's own Clutter virtual pointer and
keyboard are the user; the shell's window list, the extension's menu and a loopback usage server
are what is checked.
Screenshots go to OUTDIR for a person to look at.

Usage: gnome_shell_test.py GAUGELET OUTDIR
"""
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

from gi.repository import Gio, GLib

from program_copy import readable_copy
from usage_server import UsageServer

EXTENSION = "ubuntu-appindicators@ubuntu.com"
SCREEN = (1280, 800)
# Where a click lands on nothing: below the bar, away from the right-hand corner the panel opens in.
DESKTOP_POINT = (300, 600)


class Failure(Exception):
    pass


def wait_for(what, condition, seconds=15.0):
    """Polls condition until it returns a true value or the deadline passes."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(what)
        time.sleep(0.1)


# Shell-side helpers, defined once. Everything is found afresh on each call: the extension
# replaces its indicator objects when an item comes and goes.
# The shell's Eval runs a script with a direct eval inside its own shellDBus.js, so the script sees
# the names that file imports, the same in GNOME 43 and 48: Main, Meta, GLib, Config. Other
# modules are GNOME 43's legacy imports; from 45 on the shell is made of ES modules, which a
# dynamic import gives (the instances the shell itself uses), and 48 awaits what Eval returns.
SHELL_HELPERS = r"""
(async () => {
const esModules = parseInt(Config.PACKAGE_VERSION) >= 45;
const Clutter = esModules ? (await import('gi://Clutter')).default : imports.gi.Clutter;
const PopupMenu = esModules ? await import('resource:///org/gnome/shell/ui/popupMenu.js') : imports.ui.popupMenu;
globalThis.gaugelet = {
    Clutter,
    now() { return GLib.get_monotonic_time(); },
    pointer() {
        if (!this._pointer)
            this._pointer = Clutter.get_default_backend().get_default_seat()
                .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        return this._pointer;
    },
    keyboard() {
        if (!this._keyboard)
            this._keyboard = Clutter.get_default_backend().get_default_seat()
                .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        return this._keyboard;
    },
    // Clicks at a point; count 2 is a double click. Each press and release is its own event,
    // 40 ms apart as a person's are: sent in one go, the shell now and then loses a release
    // and then takes every later click for a held button.
    click(x, y, count) {
        const p = this.pointer();
        p.notify_absolute_motion(this.now(), x, y);
        const states = [];
        for (let i = 0; i < count; i++)
            states.push(Clutter.ButtonState.PRESSED, Clutter.ButtonState.RELEASED);
        const next = () => {
            p.notify_button(this.now(), Clutter.BUTTON_PRIMARY, states.shift());
            return states.length > 0 ? GLib.SOURCE_CONTINUE : GLib.SOURCE_REMOVE;
        };
        if (next() === GLib.SOURCE_CONTINUE)
            GLib.timeout_add(GLib.PRIORITY_DEFAULT, 40, next);
        return true;
    },
    move(x, y) {
        this.pointer().notify_absolute_motion(this.now(), x, y);
        return true;
    },
    key(keyval) {
        const k = this.keyboard();
        k.notify_keyval(this.now(), keyval, Clutter.KeyState.PRESSED);
        k.notify_keyval(this.now(), keyval, Clutter.KeyState.RELEASED);
        return true;
    },
    rect(actor) {
        const [x, y] = actor.get_transformed_position();
        const [w, h] = actor.get_transformed_size();
        // Not yet laid out: no place.
        if (![x, y, w, h].every(Number.isFinite))
            return { x: 0, y: 0, w: 0, h: 0 };
        return { x, y, w, h };
    },
    // The item by the names of its program on the bus: the well-known one or its owner.
    indicator(names) {
        for (const [key, icon] of Object.entries(Main.panel.statusArea)) {
            if (icon && key.startsWith('appindicator-') && icon._indicator &&
                (names.includes(icon._indicator.busName) || names.some(n => icon._indicator.uniqueId.startsWith(n))))
                return icon;
        }
        return null;
    },
    icon(names) {
        const icon = this.indicator(names);
        if (!icon)
            return null;
        const shown = icon.visible && icon.mapped && icon.container.visible;
        return { shown, ready: !!icon.isReady(), rect: this.rect(icon),
                 accessibleName: icon.get_accessible_name(), menuItems: icon.menu.numMenuItems };
    },
    menu(names) {
        const icon = this.indicator(names);
        if (!icon)
            return null;
        this._serial = this._serial || 0;
        const items = icon.menu._getMenuItems().filter(i => i.visible).map(i => ({
            // Tells a rebuilt item from the one that was pointed at.
            serial: i._gaugeletSerial || (i._gaugeletSerial = ++this._serial),
            separator: i instanceof PopupMenu.PopupSeparatorMenuItem,
            label: i.label ? i.label.text : '',
            sensitive: i.getSensitive ? i.getSensitive() : i.reactive,
            active: !!i.active,
            rect: i.mapped && this.rect(i).w > 0 ? this.rect(i) : null,
        }));
        // The extension reads the exported menu again when told it changed; items may be rebuilt.
        const client = icon._menuClient && icon._menuClient._client;
        const updating = !!(client && (client._flagLayoutUpdateInProgress || client._flagLayoutUpdateRequired));
        return { open: icon.menu.isOpen, updating, items };
    },
    windows() {
        const focus = global.display.focus_window;
        return global.get_window_actors().map(a => a.meta_window).filter(w => w).map(w => {
            const r = w.get_frame_rect();
            return { title: w.get_title(), pid: w.get_pid(), focus: w === focus,
                     wayland: w.get_client_type() === Meta.WindowClientType.WAYLAND,
                     x: r.x, y: r.y, w: r.width, h: r.height };
        });
    },
    // The program's window whose surface takes a click at a point, if any.
    windowAt(x, y) {
        let actor = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y);
        while (actor && !(actor instanceof Meta.WindowActor))
            actor = actor.get_parent();
        const w = actor && actor.meta_window;
        return w ? { title: w.get_title(), pid: w.get_pid() } : null;
    },
    workArea() {
        const r = Main.layoutManager.getWorkAreaForMonitor(Main.layoutManager.primaryIndex);
        return { x: r.x, y: r.y, w: r.width, h: r.height, panel: Main.panel.height };
    },
    // The message tray's banners (a notice about the session, say) would cover the bar.
    clearBanners() {
        Main.messageTray.getSources().forEach(s => s.destroy());
        return true;
    },
};
return true;
})()
"""


class Shell:
    """A headless GNOME Shell with the extension, and its buses, as an unprivileged user."""

    def __init__(self, work, account):
        self.work = work
        self.account = account
        self.procs = []
        self.log_path = os.path.join(work, "shell.log")
        self.bus = None

    def as_account(self):
        if os.getuid() != 0:
            return []
        return ["setpriv", f"--reuid={self.account.pw_uid}", f"--regid={self.account.pw_gid}",
                "--clear-groups"]

    def spawn(self, argv, env, log):
        with open(log, "ab") as out:
            proc = subprocess.Popen(self.as_account() + argv, env=env, stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
        self.procs.append(proc)
        return proc

    def bus_config(self, kind, listen, servicedir):
        path = os.path.join(self.work, f"{kind}.conf")
        # Anyone may connect: the test itself may run as another user than the shell.
        with open(path, "w") as f:
            f.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>
  {f"<servicedir>{servicedir}</servicedir>" if servicedir else ""}
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        return path

    def start(self):
        self.runtime = os.path.join(self.work, "run")
        os.mkdir(self.runtime, 0o700)
        self.home = os.path.join(self.work, "shell-home")
        os.mkdir(self.home)
        # Only dconf may be started on demand: the shell's settings are written through it.
        services = os.path.join(self.work, "services")
        os.mkdir(services)
        shutil.copy("/usr/share/dbus-1/services/ca.desrt.dconf.service", services)
        session_conf = self.bus_config("session", f"unix:dir={self.work}", services)
        system_socket = os.path.join(self.work, "system_bus_socket")
        system_conf = self.bus_config("system", f"unix:path={system_socket}", None)
        address_file = os.path.join(self.work, "session-address")
        script = os.path.join(self.work, "session.sh")
        with open(script, "w") as f:
            f.write(f"""set -e
gsettings set org.gnome.shell enabled-extensions "['{EXTENSION}']"
gsettings set org.gnome.shell welcome-dialog-last-shown-version '999'
gsettings set org.gnome.desktop.interface enable-animations false
gsettings set org.gnome.desktop.session idle-delay 0
echo "$DBUS_SESSION_BUS_ADDRESS" > {address_file}.new
mv {address_file}.new {address_file}
exec gnome-shell --headless --wayland --virtual-monitor {SCREEN[0]}x{SCREEN[1]} --unsafe-mode
""")
        self.chown_tree(self.work)
        ensure_x11_socket_dir()

        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
               "LANG": "C.UTF-8", "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={system_socket}"}
        self.spawn(["dbus-daemon", f"--config-file={system_conf}", "--nofork"], env, self.log_path)
        wait_for("the stand-in system bus did not start", lambda: os.path.exists(system_socket), 10)
        self.session = self.spawn(["dbus-run-session", f"--config-file={session_conf}", "--", "sh", script], env,
                                  self.log_path)
        wait_for("the session bus did not start", lambda: os.path.exists(address_file), 20)
        with open(address_file) as f:
            self.address = f.read().strip()
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        wait_for("GNOME Shell did not answer on the session bus", self.answers, 60)
        self.eval(SHELL_HELPERS)
        wait_for("the shell did not take the test's helpers", lambda: self.eval("typeof gaugelet === 'object'"), 10)
        # The user's devices exist from the start, as a person's keyboard does: a keyboard that
        # appears later changes the keymap, and XWayland drops the first key it gets after that.
        self.eval("gaugelet.pointer() && gaugelet.keyboard() && true")
        wait_for("the AppIndicator extension is not enabled",
                 lambda: self.eval(f"Main.extensionManager._extensionOrder.includes('{EXTENSION}') && "
                                   "Main.layoutManager._startingUp === false"), 30)
        self.display = self.eval("GLib.getenv('DISPLAY')")
        self.xauthority = self.eval("GLib.getenv('XAUTHORITY')")
        if not self.display:
            raise Failure("GNOME Shell started no XWayland")
        self.eval("gaugelet.clearBanners()")
        # A session starts in the overview; the checks want the desktop a user works in.
        self.eval("Main.overview.hide(); true")
        wait_for("the overview did not close",
                 lambda: self.eval("!Main.overview.visible && !Main.overview.animationInProgress"),
                 10)

    def chown_tree(self, path):
        if os.getuid() != 0:
            return
        for root, dirs, files in os.walk(path):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(name, self.account.pw_uid, self.account.pw_gid)

    def answers(self):
        if self.session.poll() is not None:
            raise Failure("GNOME Shell exited")
        try:
            return self.eval("true")
        except GLib.Error:
            return False

    def eval(self, code):
        reply = self.bus.call_sync("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                   GLib.Variant("(s)", (code,)), GLib.VariantType("(bs)"),
                                   Gio.DBusCallFlags.NONE, 10000, None)
        ok, result = reply.unpack()
        if not ok:
            raise Failure(f"the shell could not run {code[:80]!r}: {result}")
        return json.loads(result) if result else None

    def screenshot(self, path):
        shot = os.path.join(self.work, "shot.png")
        reply = self.bus.call_sync("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                   "org.gnome.Shell.Screenshot", "Screenshot",
                                   GLib.Variant("(bbs)", (False, False, shot)), GLib.VariantType("(bs)"),
                                   Gio.DBusCallFlags.NONE, 10000, None)
        if reply.unpack()[0]:
            shutil.copy(shot, path)

    def names_with_owners(self, prefix):
        """The bus names that start with prefix, and the unique names that own them."""
        def call(method, args, reply):
            return self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                      args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        names = [n for n in call("ListNames", None, "(as)") if n.startswith(prefix)]
        owners = []
        for n in names:
            try:
                owners.append(call("GetNameOwner", GLib.Variant("(s)", (n,)), "(s)"))
            except GLib.Error:
                pass
        return names + owners

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.bus:
            self.bus.close_sync(None)
        stop_all(self.procs)


def stop_all(procs):
    # Each was started in a session of its own: the group holds what it started in turn.
    for proc in reversed(procs):
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for proc in reversed(procs):
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def ensure_x11_socket_dir():
    """XWayland's socket folder as the system makes it: root's, sticky and open to all.

    Mutter starts no XWayland when the folder belongs to another account or is closed to
    others, as an X server run by another account (wlroots' XWayland, say) may leave it."""
    path = "/tmp/.X11-unix"
    os.makedirs(path, exist_ok=True)
    st = os.lstat(path)
    if st.st_uid not in (0, os.getuid()):
        if os.getuid() != 0:
            raise Failure(f"{path} belongs to another account ({st.st_uid})")
        os.chown(path, 0, 0)
    if st.st_mode & 0o7777 != 0o1777:
        os.chmod(path, 0o1777)


class App:
    """One run of the program with a home of its own, talking only to the loopback server."""

    def __init__(self, binary, shell, server, mode):
        self.shell = shell
        self.mode = mode
        self.home = os.path.join(shell.work, f"home-{mode}")
        os.makedirs(os.path.join(self.home, ".config", "gaugelet"))
        os.makedirs(os.path.join(self.home, ".codex"))
        with open(os.path.join(self.home, ".config", "gaugelet", "defaults.json"), "w") as f:
            json.dump({"appLanguage": "en", "launchAtLogin": False, "autoUpdate": False}, f)
        with open(os.path.join(self.home, ".codex", "auth.json"), "w") as f:
            json.dump({"tokens": {"access_token": "t", "account_id": "acct"}}, f)
        shell.chown_tree(self.home)
        self.log_path = os.path.join(shell.work, f"app-{mode}.log")
        closed = f"http://127.0.0.1:{closed_port()}"
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8",
               "XDG_RUNTIME_DIR": shell.runtime, "DBUS_SESSION_BUS_ADDRESS": shell.address,
               "DISPLAY": shell.display, "XAUTHORITY": shell.xauthority or "", "WAYLAND_DISPLAY": "wayland-0", "XDG_SESSION_TYPE": "wayland",
               "XDG_CURRENT_DESKTOP": "GNOME",
               "GAUGELET_CHATGPT_BASE_URL": f"http://127.0.0.1:{server.port}",
               "GAUGELET_ANTHROPIC_BASE_URL": closed, "VELMORA_UPDATE_BASE": closed}
        if mode == "wayland":
            env["QT_QPA_PLATFORM"] = "wayland"
        self.proc = shell.spawn([binary], env, self.log_path)
        # The item's bus name carries the process id (setpriv execs, so it is this one).
        self.bus_prefix = f"org.kde.StatusNotifierItem-{self.proc.pid}-"

    def running(self):
        return self.proc.poll() is None

    def status(self):
        code = self.proc.poll()
        if code is None:
            return "running"
        return f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"

    def log_text(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc in self.shell.procs:
            self.shell.procs.remove(self.proc)
        stop_all([self.proc])


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rect_distance(a, b):
    dx = max(0, a["x"] - (b["x"] + b["w"]), b["x"] - (a["x"] + a["w"]))
    dy = max(0, a["y"] - (b["y"] + b["h"]), b["y"] - (a["y"] + a["h"]))
    return (dx * dx + dy * dy) ** 0.5


class Session:
    """Drives one run of the program in the shell as a person would."""

    def __init__(self, shell, app, server, out):
        self.shell = shell
        self.app = app
        self.server = server
        self.out = out
        self.names = []
        self.log_start = len(shell.log_text())
        self.icon_clicked = 0.0
        self.double_click = shell.eval("gaugelet.Clutter.Settings.get_default().double_click_time") / 1000 + 0.2

    def check(self, condition, message):
        if not condition:
            raise Failure(f"[{self.app.mode}] {message}")

    def expect(self, condition, message):
        """A check whose failure is recorded while the rest of the step goes on."""
        if not condition:
            self.failures.append(f"[{self.app.mode}] {message}")

    def wait(self, what, condition, seconds=15.0):
        try:
            return wait_for(f"[{self.app.mode}] {what}", lambda: self.alive() and condition(), seconds)
        except Failure:
            self.check(self.app.running(), f"gaugelet exited ({self.app.status()}) while waiting: {what}")
            raise

    def alive(self):
        self.check(self.app.running(), f"gaugelet exited ({self.app.status()})")
        return True

    def item_names(self):
        # Kept once found, to tell when the item has left the bar after its program.
        if not self.names:
            self.names = self.shell.names_with_owners(self.app.bus_prefix)
        return json.dumps(self.names)

    def icon(self):
        return self.shell.eval(f"gaugelet.icon({self.item_names()})")

    def menu(self):
        return self.shell.eval(f"gaugelet.menu({self.item_names()})")

    def panels(self):
        return [w for w in self.shell.eval("gaugelet.windows()") if w["title"] == "Gaugelet"]

    def click(self, point, count=1):
        self.shell.eval(f"gaugelet.click({point[0]}, {point[1]}, {count})")

    def click_icon(self, count=1):
        # The extension pairs clicks on the icon closer than the double-click time into a double
        # click, as it would a person's: let that time pass since the last click on it.
        wait_for("the double-click time never passed", lambda: time.monotonic() >= self.icon_clicked + self.double_click, 5)
        self.click(self.icon_point(), count)
        self.icon_clicked = time.monotonic()

    def icon_point(self):
        r = self.icon()["rect"]
        return (int(r["x"] + r["w"] / 2), int(r["y"] + r["h"] / 2))

    def shot(self, name):
        self.shell.screenshot(os.path.join(self.out, f"gnome-shell-test-{self.app.mode}-{name}.png"))

    def run(self):
        """Runs every check; a failed one is recorded and the next one still runs."""
        self.failures = []
        self.icon_rect = self.wait("no Gaugelet icon in the top bar", self.shown_icon, 30)["rect"]
        self.area = self.shell.eval("gaugelet.workArea()")
        for step in (self.icon_in_bar, self.menu_with_figures, self.panel_from_menu, self.escape_closes,
                     self.desktop_click_closes, self.refresh_asks_again, self.double_click_opens,
                     self.no_unknown_members):
            recorded = len(self.failures)
            not_here = None
            try:
                not_here = step()
            except Failure as e:
                self.failures.append(str(e))
                self.recover()
            for failure in self.failures[recorded:]:
                print(f"FAIL [{self.app.mode}] {step.__name__}: {failure}")
            if not_here and len(self.failures) == recorded:
                print(f"n/a  [{self.app.mode}] {step.__name__}: {not_here}")
            elif len(self.failures) == recorded:
                print(f"ok   [{self.app.mode}] {step.__name__}")
        return self.failures

    def shown_icon(self):
        i = self.icon()
        return i if i and i["shown"] and i["ready"] and i["rect"]["w"] > 0 else None

    def recover(self):
        # Back to a bare desktop for the next check: no shell menu, no panel.
        self.shell.eval("Main.panel.menuManager.activeMenu?.close(); true")
        if self.panels():
            self.shell.eval("gaugelet.key(gaugelet.Clutter.KEY_Escape)")
            try:
                wait_for("the panel stayed", lambda: not self.panels(), 3)
            except Failure:
                pass

    def open_menu(self, what):
        self.wait_menu_loaded()
        self.click_icon()
        try:
            return self.wait(what, lambda: (lambda m: m if m and m["open"] and not m["updating"] and m["items"] and
                                            all(i["rect"] for i in m["items"]) else None)(self.menu()))
        except Failure as e:
            raise Failure(f"{e}; menu: {self.menu()}") from None

    def wait_menu_loaded(self):
        # The extension ignores a click while it has not read the exported menu.
        self.wait("the extension never read the exported menu", lambda: self.icon()["menuItems"] > 0)

    def labels(self):
        return [i["label"] for i in (self.menu() or {"items": []})["items"]]

    def icon_in_bar(self):
        r = self.icon_rect
        self.check(r["y"] + r["h"] <= self.area["panel"] + 1 and r["x"] > SCREEN[0] / 2,
                   f"the icon is not in the right half of the top bar: {r}")
        self.shot("icon")

    def menu_with_figures(self):
        # The figures arrive from the loopback server before the menu can carry them.
        self.wait("the program never asked the usage server", lambda: self.server.count() >= 1, 20)
        # One left click: the extension opens the exported menu. Newer extensions (GNOME 45 and
        # later) read a menu that changed while closed only as it opens, as a person would see it.
        self.open_menu("a left click on the icon did not open the menu")
        try:
            menu = self.wait("the open menu never carried the figures",
                             lambda: (lambda m: m if m and m["open"] and not m["updating"] and m["items"] and
                                      "20%" in m["items"][0]["label"] and all(i["rect"] for i in m["items"])
                                      else None)(self.menu()), 10)
        except Failure as e:
            raise Failure(f"{e}: {self.labels()}") from None
        self.shot("menu")
        labels = [i["label"] for i in menu["items"]]
        figures = []
        for item in menu["items"]:
            if item["separator"]:
                break
            figures.append(item)
        self.check(figures and all("%" in i["label"] and not i["sensitive"] for i in figures),
                   f"the menu does not start with disabled lines of figures: {labels}")
        self.check(any("20%" in i["label"] for i in figures), f"no line of the menu shows 20%: {labels}")
        after = [i for i in menu["items"][len(figures):] if not i["separator"]]
        self.check(after and after[0]["label"] == "Show Usage Panel" and after[0]["sensitive"],
                   f"\"Show Usage Panel\" does not follow the figures: {labels}")
        for name in ("Refresh", "Settings…", "Quit Gaugelet"):
            self.check(name in labels, f"no \"{name}\" in the menu: {labels}")

    def no_panel_yet(self):
        self.check(not self.panels(), f"a panel from an earlier check is still open: {self.panels()}")

    def panel_from_menu(self):
        # "Show Usage Panel" opens the panel next to the icon, below the bar, with the keyboard.
        self.no_panel_yet()
        if not self.menu()["open"]:
            self.open_menu("a left click on the icon did not open the menu")
        self.choose("Show Usage Panel")
        panel = self.wait_panel("\"Show Usage Panel\" did not open a focused \"Gaugelet\" window")
        self.shot("panel")
        self.check_place(panel)

    def escape_closes(self):
        if not self.panels():
            raise Failure(f"[{self.app.mode}] no panel to close")
        self.shell.eval("gaugelet.key(gaugelet.Clutter.KEY_Escape)")
        self.wait("Escape did not close the panel", lambda: not self.panels())

    def desktop_click_closes(self):
        # Opened again, a click on the empty desktop closes it. Only an X11 client can keep a window
        # under all others to see that click: GNOME moves no focus on it, and a native Wayland
        # client learns of nothing outside its own windows.
        if self.app.mode == "wayland":
            return "a native Wayland client is told of no click outside its windows"
        self.no_panel_yet()
        self.open_menu("a left click on the icon did not open the menu again")
        self.choose("Show Usage Panel")
        self.wait_panel("\"Show Usage Panel\" did not open the panel a second time")
        # The program lays a clear window over the desktop to see that click; a person's click
        # comes long after the shell has drawn it, the test's right away.
        self.wait("the desktop point never reached the program",
                  lambda: (self.shell.eval(f"gaugelet.windowAt({DESKTOP_POINT[0]}, {DESKTOP_POINT[1]})") or {})
                  .get("pid") == self.app.proc.pid)
        self.click(DESKTOP_POINT)
        self.wait("a click on the desktop did not close the panel", lambda: not self.panels())

    def refresh_asks_again(self):
        self.wait("the program never asked the usage server", lambda: self.server.count() >= 1, 20)
        before = self.server.count()
        self.open_menu("a left click on the icon did not open the menu for Refresh")
        self.choose("Refresh")
        self.wait("\"Refresh\" did not ask the usage server again", lambda: self.server.count() > before)
        self.check(self.server.count() == before + 1,
                   f"\"Refresh\" asked the usage server {self.server.count() - before} times")

    def double_click_opens(self):
        # A double click, both clicks sent in one go inside the shell, activates the item.
        self.no_panel_yet()
        self.wait_menu_loaded()
        self.click_icon(2)
        panel = self.wait_panel("a double click on the icon did not open the panel")
        self.check_place(panel)
        self.shell.eval("gaugelet.key(gaugelet.Clutter.KEY_Escape)")
        self.wait("Escape did not close the panel opened by a double click", lambda: not self.panels())

    def no_unknown_members(self):
        # Ours is the only item on this bus, and nothing else here logs these.
        errors = [line for line in self.shell.log_text()[self.log_start:].splitlines()
                  if "UnknownProperty" in line or "UnknownMethod" in line]
        self.check(not errors, "the shell logged errors about the item:\n" + "\n".join(errors))

    def choose(self, label):
        """Points at the item, and clicks once the menu shows it under the pointer, as a person does."""
        def item():
            return next((i for i in self.menu()["items"] if i["label"] == label and i["rect"]), None)
        found = item()
        if not found:
            raise Failure(f"[{self.app.mode}] no \"{label}\" in the open menu: {self.labels()}")
        # The menu slides in as it opens: point at the item once it has stopped moving.
        last = [found["rect"]]

        def settled():
            now = (item() or {}).get("rect")
            still, last[0] = now == last[0], now
            return now if still else None
        r = self.wait(f"\"{label}\" kept moving in the menu", settled, 5)
        point = (int(r["x"] + r["w"] / 2), int(r["y"] + r["h"] / 2))
        # Onto the item from beside it: the pointer may already rest there (the panel was under it),
        # and the shell looks again at what lies under the pointer only when it moves.
        self.shell.eval(f"gaugelet.move({point[0] - 20}, {point[1]})")
        self.shell.eval(f"gaugelet.move({point[0]}, {point[1]})")
        self.wait(f"\"{label}\" was not highlighted under the pointer", lambda: (item() or {}).get("active"), 5)
        pointed = item()
        self.click(point)
        try:
            self.wait(f"the menu stayed open after a click on \"{label}\"", lambda: not self.menu()["open"], 5)
        except Failure as e:
            raise Failure(f"{e}; pointed at {pointed}; menu now: {self.menu()}") from None

    def wait_panel(self, what):
        """The one "Gaugelet" window, once it is shown; it should have the keyboard by then."""
        def one_panel():
            panels = self.panels()
            self.check(len(panels) <= 1, f"more than one \"Gaugelet\" window: {panels}")
            return panels[0] if panels else None
        try:
            panel = self.wait(what, one_panel)
        except Failure as e:
            raise Failure(f"{e}; windows: {self.shell.eval('gaugelet.windows()')}") from None
        try:
            panel = self.wait("", lambda: (lambda p: p if p and p["focus"] else None)(one_panel()), 5)
            # The shell has given it the focus; the X server hands it the keys once it has that too.
            if self.app.mode == "xwayland":
                self.wait("", lambda: self.x11_focus() == "Gaugelet", 5)
            return panel
        except Failure:
            self.expect(False, f"the panel has no keyboard focus; windows: {self.shell.eval('gaugelet.windows()')}; "
                               f"X11 focus: {self.x11_focus()!r}")
            return panel

    def x11_focus(self):
        """The title of the window that XWayland gives the keys to."""
        env = {"PATH": "/usr/bin:/bin", "DISPLAY": self.shell.display, "XAUTHORITY": self.shell.xauthority or ""}
        result = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], env=env, capture_output=True,
                                text=True, timeout=10)
        return result.stdout.strip() if result.returncode == 0 else None

    def check_place(self, panel):
        icon, area = self.icon_rect, self.area
        self.expect(panel["y"] >= area["panel"], f"the panel is not below the top bar: {panel}")
        self.expect(panel["y"] + panel["h"] <= SCREEN[1] and panel["x"] >= 0 and panel["x"] + panel["w"] <= SCREEN[0],
                    f"the panel is not on the screen: {panel}")
        if self.app.mode == "wayland":
            # Mutter places a native Wayland window itself and offers a client no way to ask for a
            # place; the program runs through XWayland on GNOME unless told otherwise.
            return
        distance = rect_distance(panel, icon)
        self.expect(distance <= 120, f"the panel is {distance:.0f} px from the icon {icon}: {panel}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("gnome-shell", "Xwayland", "dbus-run-session", "dbus-daemon", "gsettings", "setpriv", "xdotool"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (scripts/setup.sh)")
            return 1
    if not os.path.isdir(f"/usr/share/gnome-shell/extensions/{EXTENSION}"):
        print(f"FAIL: the extension {EXTENSION} is not installed (scripts/setup.sh)")
        return 1

    # GNOME Shell greets root with a warning about privileged sessions; run it as nobody instead.
    account = pwd.getpwnam("nobody") if os.getuid() == 0 else pwd.getpwuid(os.getuid())
    work = tempfile.mkdtemp(prefix="gaugelet-gnome-")
    os.chmod(work, 0o755)
    binary = readable_copy(binary, os.path.join(work, "program"))
    shell = Shell(work, account)
    server = UsageServer(7)
    app = None
    started = time.monotonic()
    failures = []
    apps = []
    try:
        shell.start()
        for mode in ("xwayland", "wayland"):
            app = App(binary, shell, server, mode)
            apps.append(app)
            server.reset()
            session = Session(shell, app, server, out)
            failures += session.run()
            app.stop()
            # The item leaves the bar with its program, before the next one comes.
            wait_for(f"[{mode}] the icon stayed after the program ended", lambda: session.icon() is None, 15)
            app = None
        if failures:
            raise Failure(f"{len(failures)} checks failed:\n" + "\n".join(failures))
        print(f"PASS: GNOME Shell with XWayland and Wayland clients in {time.monotonic() - started:.1f} s; "
              f"screenshots in {out}")
        return 0
    except Exception as e:  # noqa: BLE001 - every failure prints the logs
        print(f"FAIL: {e}")
        if not isinstance(e, Failure):
            traceback.print_exc()
        if shell.bus:
            try:
                shell.screenshot(os.path.join(out, "gnome-shell-test-failure.png"))
            except GLib.Error:
                pass
        for name, text in [(f"app ({a.mode})", a.log_text()) for a in apps] + [("shell", shell.log_text())]:
            print(f"--- {name} log\n{text}")
        return 1
    finally:
        if app:
            app.stop()
        shell.stop()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
