#!/usr/bin/env python3
"""The real program in a real sway session with waybar as its bar, headless, driven as a person
would: pointer and keyboard events of a virtual device in sway's seat, pictures with
grim. Runs the program once as an X11 client through XWayland (its default when both displays are
there) and once on Wayland, and checks the icon, the panel's opening, place and closing, and the
Refresh entry of waybar's menu.

Usage: sway_tray_test.py GAUGELET OUTDIR

The whole session (bus, compositor, bar, program) runs as the calling user, or as `nobody` when
called as root, since sway refuses to run as root. Nothing reads or writes the real home, and the
only network is a loopback server of this script."""
import glob
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

import dbus

from program_copy import readable_copy
from usage_server import UsageServer

BIN = os.path.abspath(sys.argv[1])
OUT = os.path.abspath(sys.argv[2])

BAR_HEIGHT = 30
BAR_COLOUR = (0x20, 0x30, 0x40)
NEAR = 120  # how far the panel's nearest edge may be from the icon
PANEL_TITLE = "Gaugelet"
WATCHER = "org.kde.StatusNotifierWatcher"

TOOLS = ["sway", "swaymsg", "waybar", "grim", "dbus-daemon", "Xwayland", "xwininfo", "xdotool", "setpriv"]


class Failure(Exception):
    pass


def wait_for(what, condition, seconds=10.0):
    """Polls condition until it gives a true value, for at most `seconds`; fails with `what`."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(what)
        time.sleep(0.05)


def closed_port():
    """A loopback port nobody listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Picture:
    """A grim screenshot in PPM form: rows of RGB bytes."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = []
        pos = 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        pos += 1
        if fields[0] != b"P6" or fields[3] != b"255":
            raise Failure(f"{path}: not an 8-bit PPM picture")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos:]

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def changed(self, other, left, top, right, bottom):
        """The bounding box (x0, y0, x1, y1) of the pixels that differ in the region, or None."""
        box = None
        for y in range(top, bottom):
            row = y * self.width * 3
            a = self.pixels[row + left * 3:row + right * 3]
            b = other.pixels[row + left * 3:row + right * 3]
            if a == b:
                continue
            xs = [left + i for i in range(right - left) if a[i * 3:i * 3 + 3] != b[i * 3:i * 3 + 3]]
            if box is None:
                box = [xs[0], y, xs[-1] + 1, y + 1]
            else:
                box = [min(box[0], xs[0]), box[1], max(box[2], xs[-1] + 1), y + 1]
        return tuple(box) if box else None

    def rows(self, box, margin=6):
        """The rows of a menu in the box, top to bottom, as (top, bottom): bands of lines that
        hold something besides the menu's background. Bands whose every line is filled across
        most of the width are separators, however a theme draws them (a thin line, a shaded bar);
        they and bands at the box's edges (borders, round corners) are no rows."""
        x0, y0, x1, y1 = box
        x0, x1 = x0 + margin, x1 - margin
        counts = {}
        for y in range(y0, y1):
            for x in range(x0, x1):
                counts[self.at(x, y)] = counts.get(self.at(x, y), 0) + 1
        background = max(counts, key=counts.get)
        bands = []
        start = None
        for y in range(y0, y1 + 1):
            ink = 0 if y == y1 else sum(1 for x in range(x0, x1) if self.at(x, y) != background)
            if ink and start is None:
                start, thinnest = y, ink
            elif ink:
                thinnest = min(thinnest, ink)
            elif start is not None:
                separator = thinnest > (x1 - x0) // 2
                if not separator and start > y0 and y < y1:
                    bands.append((start, y))
                start = None
        return bands


class VirtualInput:
    """A pointer (zwlr_virtual_pointer_v1) and a keyboard (zwp_virtual_keyboard_v1) of our own in
    the compositor, spoken in the Wayland wire format. A headless sway has neither, and without a
    pointer in the seat no client asks for pointer events. The keyboard stays for the whole session:
    a new keyboard per key press (as wtype makes) hands XWayland a new keymap together with the
    first key, and XWayland drops that key's press."""

    BUTTONS = {"left": 0x110, "right": 0x111}
    KEYS = {"Escape": 1, "Return": 28, "Down": 108}  # evdev codes; XKB's are 8 more
    KEYMAP = """xkb_keymap {
xkb_keycodes "test" { minimum = 8; maximum = 255; <ESC> = 9; <RTRN> = 36; <DOWN> = 116; };
xkb_types "test" { include "complete" };
xkb_compatibility "test" { include "complete" };
xkb_symbols "test" { key <ESC> { [ Escape ] }; key <RTRN> { [ Return ] }; key <DOWN> { [ Down ] }; };
};
"""

    def __init__(self, socket_path, width, height):
        self.extent = (width, height)
        self.clock = 0
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(socket_path)
        # sway answers a sync at once; a compositor that stopped answering fails the check.
        self.sock.settimeout(10)
        self.buffer = b""
        self.next_id = 2
        registry = self.new_id()
        self.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        done = self.sync_request()
        while True:
            obj, opcode, body = self.receive()
            if obj == registry and opcode == 0:
                name, = struct.unpack_from("<I", body)
                interface, rest = self.string(body[4:])
                version, = struct.unpack_from("<I", rest)
                globals_[interface] = (name, version)
            elif obj == done:
                break
        for needed in ("wl_seat", "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"):
            if needed not in globals_:
                raise Failure(f"the compositor offers no {needed}")
        seat = self.bind(registry, "wl_seat", globals_["wl_seat"], 1)
        manager = self.bind(registry, "zwlr_virtual_pointer_manager_v1",
                            globals_["zwlr_virtual_pointer_manager_v1"], 1)
        self.pointer = self.new_id()
        self.send(manager, 0, struct.pack("<II", seat, self.pointer))  # create_virtual_pointer
        keyboards = self.bind(registry, "zwp_virtual_keyboard_manager_v1",
                              globals_["zwp_virtual_keyboard_manager_v1"], 1)
        self.keyboard = self.new_id()
        self.send(keyboards, 0, struct.pack("<II", seat, self.keyboard))  # create_virtual_keyboard
        keymap = self.KEYMAP.encode() + b"\0"
        fd = os.memfd_create("keymap")
        os.write(fd, keymap)
        # keymap(format xkb_v1, fd, size): the fd travels beside the message.
        body = struct.pack("<II", 1, len(keymap))
        self.sock.sendmsg([struct.pack("<II", self.keyboard, (8 + len(body)) << 16 | 0) + body],
                          [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack("<i", fd))])
        os.close(fd)
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def encode(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def string(body):
        length, = struct.unpack_from("<I", body)
        return body[4:4 + length - 1].decode(), body[4 + length + (-length % 4):]

    def bind(self, registry, interface, offer, version):
        obj = self.new_id()
        self.send(registry, 0, struct.pack("<I", offer[0]) + self.encode(interface)
                  + struct.pack("<II", min(version, offer[1]), obj))
        return obj

    def send(self, obj, opcode, body=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(body)) << 16 | opcode) + body)

    def receive(self):
        while True:
            if len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) >= size:
                    body = self.buffer[8:size]
                    self.buffer = self.buffer[size:]
                    if obj == 1 and (word & 0xFFFF) == 0:
                        raise Failure("the compositor refused the virtual devices: " + repr(body))
                    return obj, word & 0xFFFF, body
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise Failure("the compositor did not answer the virtual devices within 10 s") from None
            if not chunk:
                raise Failure("the compositor closed the virtual devices' connection")
            self.buffer += chunk

    def sync_request(self):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        return callback

    def roundtrip(self):
        """Waits until the compositor has handled everything sent before."""
        done = self.sync_request()
        while self.receive()[0] != done:
            pass

    def now(self, later=0):
        """Event time in milliseconds, never behind the last one. A press can be put `later` after
        the last press: two of the test's clicks on one spot are two clicks, not a double click."""
        self.clock = max(int(time.monotonic() * 1000), self.clock + later)
        return self.clock & 0xFFFFFFFF

    def move(self, x, y):
        self.send(self.pointer, 1, struct.pack("<IIIII", self.now(), x, y, *self.extent))
        self.send(self.pointer, 4)  # frame
        self.roundtrip()

    def button(self, name, pressed):
        stamp = self.now(1000 if pressed else 0)
        self.send(self.pointer, 2, struct.pack("<III", stamp, self.BUTTONS[name], 1 if pressed else 0))
        self.send(self.pointer, 4)
        self.roundtrip()

    def key(self, name):
        for state in (1, 0):
            self.send(self.keyboard, 1, struct.pack("<III", self.now(), self.KEYS[name], state))
            self.roundtrip()

    def close(self):
        self.sock.close()


class Session:
    """A private bus, a headless sway with XWayland and waybar, all as the session's user."""

    def __init__(self):
        self.root = os.getuid() == 0
        self.uid, self.gid = (65534, 65534) if self.root else (os.getuid(), os.getgid())
        self.work = tempfile.mkdtemp(prefix="gaugelet-sway-")
        self.run = os.path.join(self.work, "run")
        self.home = os.path.join(self.work, "home")
        self.logs = {}
        self.procs = []
        os.makedirs(self.run, mode=0o700)
        os.makedirs(self.home, mode=0o700)
        os.chmod(self.work, 0o711)
        self.program = readable_copy(BIN, os.path.join(self.work, "program"))
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.run,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "LANG": "C.UTF-8",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.run}/bus",
            # Nothing of this session may reach the machine's own system bus.
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={self.run}/no-system-bus",
            "NO_AT_BRIDGE": "1",
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
        }
        self.bus = None
        self.display = None
        self.input = None
        self.width = self.height = 0

    # Files and processes of the session's user.

    def write(self, name, text):
        path = os.path.join(self.work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def give_away(self):
        """Hands every file of the session to its user."""
        if not self.root:
            return
        for base, dirs, files in os.walk(self.work):
            for name in dirs + files + [""]:
                os.lchown(os.path.join(base, name), self.uid, self.gid)

    def argv(self, args):
        if self.root:
            return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--clear-groups"] + args
        return args

    def start(self, name, args, extra=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        self.logs[name] = log.name
        env = dict(self.env, **(extra or {}))
        # A process group of its own: what it starts (XWayland, helpers) goes with it.
        proc = subprocess.Popen(self.argv(args), env=env, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, cwd=self.work, start_new_session=True)
        log.close()
        self.procs.append((name, proc))
        return proc

    def call(self, args, extra=None, check=True):
        env = dict(self.env, **(extra or {}))
        r = subprocess.run(self.argv(args), env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           cwd=self.work, timeout=20)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {r.stderr.decode(errors='replace').strip()}")
        return r.stdout.decode(errors="replace")

    def stop(self, proc, seconds=5.0):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(seconds)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def alive(self, proc, name):
        if proc.poll() is not None:
            raise Failure(f"{name} exited with status {proc.returncode}")

    # The host.

    def up(self):
        self.write("bus.conf", f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.run}/bus</listen>
  <auth>EXTERNAL</auth>
  <!-- No service directories: nothing is activated, so waybar does not wait for a portal. -->
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        # The test moves the pointer out of the way between clicks; focus must follow the clicks
        # and the windows' own wishes only.
        self.write("sway.conf", """xwayland force
focus_follows_mouse no
""")
        self.write("waybar.json", json.dumps({
            "layer": "top", "position": "top", "height": BAR_HEIGHT,
            "modules-left": [], "modules-center": [], "modules-right": ["tray"],
            "tray": {"icon-size": 20, "spacing": 6}}))
        self.write("waybar.css", "* { font-family: sans-serif; font-size: 13px; min-height: 0; }\n"
                   "window#waybar { background: #%02x%02x%02x; color: #ffffff; }\n" % BAR_COLOUR
                   + "#tray { padding: 0 6px; }\n")
        self.give_away()

        self.start("dbus", ["dbus-daemon", "--config-file=" + os.path.join(self.work, "bus.conf"), "--nofork"])
        wait_for("the session bus did not start", lambda: os.path.exists(os.path.join(self.run, "bus")))
        self.bus = wait_for("cannot connect to the session bus", self.connect)

        self.sway = self.start("sway", ["sway", "-c", os.path.join(self.work, "sway.conf")], {
            "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"})

        def sockets():
            self.alive(self.sway, "sway")
            ipc = glob.glob(os.path.join(self.run, "sway-ipc.*.sock"))
            wl = [p for p in glob.glob(os.path.join(self.run, "wayland-*")) if not p.endswith(".lock")]
            return (ipc[0], os.path.basename(wl[0])) if ipc and wl else None
        ipc, wl = wait_for("sway did not open its sockets", sockets, 20)
        self.env["SWAYSOCK"] = ipc
        self.env["WAYLAND_DISPLAY"] = wl
        wait_for("sway does not answer", lambda: self.call(["swaymsg", "-t", "get_version"], check=False))

        # XWayland's display is in sway's environment: a child of sway tells it.
        shown = os.path.join(self.run, "display")
        self.call(["swaymsg", "exec", f"echo \"$DISPLAY\" > {shown}.part && mv {shown}.part {shown}"])
        self.display = wait_for("sway did not start XWayland", lambda: os.path.exists(shown)
                                and open(shown).read().strip(), 20)
        self.env["DISPLAY"] = self.display
        wait_for("XWayland does not answer", lambda: self.call(["xwininfo", "-root"], check=False), 20)

        # The headless output's size is sway's own choice, which differs between its releases.
        rect = self.outputs()["rect"]
        self.width, self.height = rect["width"], rect["height"]
        if self.width < 800 or self.height < 500:
            raise Failure(f"the output is {rect}, too small for the panel and the menu")
        self.input = VirtualInput(os.path.join(self.run, wl), self.width, self.height)
        self.park()
        # Once before any window: the seat takes this keyboard and its keymap now, not with a
        # key that matters.
        self.keys("Escape")

        self.waybar = self.start("waybar", ["waybar", "-c", os.path.join(self.work, "waybar.json"),
                                            "-s", os.path.join(self.work, "waybar.css")])

        def bar_shown():
            self.alive(self.waybar, "waybar")
            return self.workspace()["rect"]["y"] == BAR_HEIGHT and self.bus.name_has_owner(WATCHER)
        wait_for("waybar did not show its bar with a tray", bar_shown, 20)
        self.empty_bar = wait_for("the bar is not drawn", lambda: self.bar_drawn(self.screenshot("bar")))

    def connect(self):
        try:
            return dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])
        except dbus.DBusException:
            return None

    def bus_daemon(self):
        return dbus.Interface(self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                              "org.freedesktop.DBus")

    def bar_drawn(self, shot):
        return shot if shot.at(self.width // 2, BAR_HEIGHT // 2) == BAR_COLOUR else None

    def swaymsg(self, *args):
        return json.loads(self.call(["swaymsg", "-r"] + list(args)))

    def outputs(self):
        outs = self.swaymsg("-t", "get_outputs")
        if len(outs) != 1:
            raise Failure(f"sway has {len(outs)} outputs")
        return outs[0]

    def workspace(self):
        return [w for w in self.swaymsg("-t", "get_workspaces") if w["focused"]][0]

    def screenshot(self, name):
        path = os.path.join(self.run, name + ".ppm")
        self.call(["grim", "-t", "ppm", path])
        return Picture(path)

    def keep_picture(self, name):
        path = os.path.join(self.run, name + ".png")
        self.call(["grim", path])
        shutil.copyfile(path, os.path.join(OUT, f"sway-test-{name}.png"))

    # The person.

    def click(self, x, y, button="left"):
        # From elsewhere: the surface under the pointer gets it as a person's pointer arrives.
        self.park()
        self.input.move(x, y)
        self.input.button(button, True)
        self.input.button(button, False)

    def keys(self, *names):
        for name in names:
            self.input.key(name)

    def windows(self, title):
        """Every shown window of that title that sway manages, from its tree, and the shown X11
        windows of the program that it does not manage (override-redirect), from XWayland."""
        found = []
        managed_x11 = set()

        def walk(node, floating):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                if node.get("window"):
                    managed_x11.add(node["window"])
                if node.get("name") == title:
                    # The title bar, if any, sits above the rectangle sway gives.
                    r, content, title_bar = node["rect"], node["window_rect"], node["deco_rect"]["height"]
                    found.append({"managed": True, "floating": floating, "shell": node.get("shell"),
                                  "focused": node.get("focused"), "content_width": content["width"],
                                  "rect": (r["x"], r["y"] - title_bar, r["x"] + r["width"], r["y"] + r["height"])})
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.swaymsg("-t", "get_tree"), False)
        if self.display:
            # Unmanaged windows have no title a window manager would show: any shown window of the
            # program's X11 class that is big enough to be a panel counts.
            ids = self.call(["xdotool", "search", "--onlyvisible", "--class", "^gaugelet$"], check=False).split()
            for wid in ids:
                if int(wid) in managed_x11:
                    continue
                geometry = dict(line.split("=", 1) for line in self.call(
                    ["xdotool", "getwindowgeometry", "--shell", wid], check=False).split())
                if not geometry:
                    continue
                x, y, w, h = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
                if w < 100 or h < 50:
                    continue
                found.append({"managed": False, "floating": True, "shell": "xwayland unmanaged",
                              "focused": False, "content_width": w, "rect": (x, y, x + w, y + h)})
        return found

    def park(self):
        """The pointer out of the way, at the bottom of the screen: the cursor is part of the
        pictures and the bar's icons react to it."""
        self.input.move(self.width // 2, self.height - 1)

    def down(self):
        if self.input:
            self.input.close()
        for name, proc in reversed(self.procs):
            self.stop(proc, 3)

    def dump_logs(self):
        for name, path in self.logs.items():
            try:
                with open(path, errors="replace") as f:
                    text = f.read()
            except OSError:
                continue
            if text.strip():
                print(f"--- {name}.log\n{text[-20000:]}")

    def remove(self):
        shutil.rmtree(self.work, ignore_errors=True)


def distance(point, box):
    x, y = point
    x0, y0, x1, y1 = box
    dx = max(x0 - x, 0, x - x1)
    dy = max(y0 - y, 0, y - y1)
    return (dx * dx + dy * dy) ** 0.5


class Run:
    """One start of the program in the session, and the checks on it."""

    def __init__(self, session, server, mode):
        self.s = session
        self.server = server
        self.mode = mode
        self.failures = []
        self.icon = None

    def check(self, name, fn):
        try:
            fn()
            print(f"ok   {self.mode}: {name}")
        except Failure as e:
            print(f"FAIL {self.mode}: {name}: {e}")
            self.failures.append(f"{self.mode}: {name}")
            self.s.keep_picture(f"{self.mode}-failed-{len(self.failures)}")
            self.settle()

    def settle(self):
        """After a failed check: no panel, no menu left open for the next one."""
        for step in (lambda: self.s.keys("Escape"), lambda: self.s.click(40, self.s.height - 40),
                     lambda: self.s.click(*self.centre)):
            if not self.s.windows(PANEL_TITLE):
                return
            step()
            try:
                wait_for("", lambda: not self.s.windows(PANEL_TITLE), 2)
            except Failure:
                pass

    def start(self):
        s = self.s
        home = s.home
        os.makedirs(os.path.join(home, ".config", "gaugelet"), exist_ok=True)
        os.makedirs(os.path.join(home, ".codex"), exist_ok=True)
        with open(os.path.join(home, ".config", "gaugelet", "defaults.json"), "w") as f:
            json.dump({"appLanguage": "en", "launchAtLogin": False, "autoUpdate": False}, f)
        with open(os.path.join(home, ".codex", "auth.json"), "w") as f:
            json.dump({"tokens": {"access_token": "t", "account_id": "acct"}}, f)
        s.give_away()
        closed = f"http://127.0.0.1:{closed_port()}"
        extra = {"GAUGELET_CHATGPT_BASE_URL": f"http://127.0.0.1:{self.server.port}",
                 "GAUGELET_ANTHROPIC_BASE_URL": closed, "VELMORA_UPDATE_BASE": closed}
        if self.mode == "wayland":
            extra["QT_QPA_PLATFORM"] = "wayland"
        self.server.reset()
        self.app = s.start("app-" + self.mode, [s.program], extra)

    def quit(self):
        self.s.stop(self.app)

    def icon_leaves(self):
        self.quit()
        self.s.park()
        wait_for("the icon stayed in the bar after the program quit",
                 lambda: self.s.screenshot("gone").changed(
                     self.s.empty_bar, 0, 0, self.s.width, BAR_HEIGHT) is None)

    def item(self):
        """The program's entry in the watcher's list, as (bus name, path)."""
        self.s.alive(self.app, "gaugelet")
        watcher = self.s.bus.get_object(WATCHER, "/StatusNotifierWatcher")
        try:
            items = watcher.Get(WATCHER, "RegisteredStatusNotifierItems",
                                dbus_interface="org.freedesktop.DBus.Properties")
        except dbus.DBusException:
            return None
        for entry in items:
            service, _, path = str(entry).partition("/")
            path = "/" + path if path else "/StatusNotifierItem"
            try:
                pid = self.s.bus_daemon().GetConnectionUnixProcessID(service)
            except dbus.DBusException:
                continue
            if pid == self.app.pid:
                return service, path
        return None

    # The checks.

    def icon_shows(self):
        self.service, _ = wait_for("the watcher lists no item of the program", self.item, 20)
        # The icon: what the item added to the bar's right end.
        bar = self.s.empty_bar
        self.s.park()

        def drawn():
            shot = self.s.screenshot("icon")
            box = shot.changed(bar, self.s.width // 2, 0, self.s.width, BAR_HEIGHT)
            return box if box and box[2] - box[0] >= 8 and box[3] - box[1] >= 8 else None
        box = wait_for("no icon appeared in the bar", drawn)
        # Twice the same: the icon is drawn whole.
        box = wait_for("the icon does not settle", lambda: drawn() == box and box or None)
        self.icon = box
        self.centre = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        print(f"     icon at {box}, centre {self.centre}")
        self.s.keep_picture(f"{self.mode}-icon")
        wait_for("the program did not ask for its figures", lambda: self.server.count() >= 1, 20)

    def open_panel(self):
        """Opens the panel with a left click and returns it once it has the keyboard, as a person
        would see it before pressing a key: XWayland shows an X11 window a moment before sway
        manages it, and sway hands the focus over after that."""
        self.s.click(*self.centre)
        wait_for("a left click on the icon did not open the panel", lambda: self.s.windows(PANEL_TITLE))

        def with_keyboard():
            found = self.s.windows(PANEL_TITLE)
            return found if len(found) == 1 and found[0]["focused"] else None
        try:
            found = wait_for("", with_keyboard, 5)
        except Failure:
            found = self.s.windows(PANEL_TITLE)
        if len(found) != 1:
            raise Failure(f"{len(found)} windows titled {PANEL_TITLE}: {found}")
        if not found[0]["focused"]:
            raise Failure(f"the panel did not take the keyboard: {found[0]}")
        return found[0]

    def closed(self, what):
        wait_for(what, lambda: not self.s.windows(PANEL_TITLE))

    def left_click_opens_panel(self):
        self.s.click(*self.centre)
        wait_for("a left click on the icon did not open the panel", lambda: self.s.windows(PANEL_TITLE))
        # The compositor maps, floats, focuses and moves the window in steps: the panel is judged
        # once it is where it belongs, or by how it stands when it never gets there.
        last = []

        def placed():
            found = self.s.windows(PANEL_TITLE)
            last[:] = [found, self.panel_problems(found)]
            return not last[1]
        try:
            wait_for("", placed, 5)
        except Failure:
            pass
        found, problems = last
        if found:
            panel = found[0]
            print(f"     panel: {panel['shell']}, floating {panel['floating']}, at {panel['rect']}")
        self.s.keep_picture(f"{self.mode}-panel")
        if problems:
            raise Failure("the panel is " + "; ".join(problems))

    def panel_problems(self, found):
        """What keeps the one shown panel from being a floating window of its own size below the
        bar next to the icon, with the keyboard; empty when nothing does."""
        if len(found) != 1:
            return [f"{len(found)} windows titled {PANEL_TITLE}: {found}"]
        panel = found[0]
        box = panel["rect"]
        want = "xwayland" if self.mode == "x11" else "xdg_shell"
        problems = []
        if panel["shell"] != want:
            problems.append(f"a {panel['shell']} window, not {want}")
        if not panel["floating"]:
            problems.append("tiled, not floating")
        if panel["content_width"] != 320:
            problems.append(f"{panel['content_width']} px wide, not its own 320")
        if box[1] < BAR_HEIGHT:
            problems.append(f"its top {box[1]} is under the {BAR_HEIGHT}-px bar")
        if box[0] < 0 or box[2] > self.s.width or box[3] > self.s.height:
            problems.append("not wholly on the screen")
        gap = distance(self.centre, box)
        if gap > NEAR:
            problems.append(f"{gap:.0f} px from the icon")
        if not panel["focused"]:
            problems.append("without keyboard focus")
        return problems

    def second_click_closes(self):
        if not self.s.windows(PANEL_TITLE):
            self.open_panel()
        self.s.click(*self.centre)
        self.closed("a second click on the icon did not close the panel")

    def escape_closes(self):
        self.open_panel()
        self.s.keys("Escape")
        self.closed("Escape did not close the panel")

    def outside_click_closes(self):
        box = self.open_panel()["rect"]
        corners = ((40, self.s.height - 40), (self.s.width - 40, self.s.height - 40))
        free = [p for p in corners if distance(p, box) > 0]
        if not free:
            raise Failure(f"the panel at {box} leaves no desktop to click on")
        self.s.click(*free[0])
        self.closed("a click on the empty desktop did not close the panel")

    def refresh_row(self):
        """Which row of the menu is "Refresh", from the exported layout (separators and hidden
        entries are no rows), and how many rows there are."""
        menu = self.s.bus.get_object(self.service, "/MenuBar")
        _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
        labels = [str(child[1].get("label", "")).replace("_", "") for child in layout[2]
                  if child[1].get("visible", True) and child[1].get("type", "standard") != "separator"]
        if "Refresh" not in labels:
            raise Failure(f"the exported menu has no Refresh entry: {labels}")
        return labels.index("Refresh"), labels

    def menu_refresh(self):
        row, labels = self.refresh_row()
        before = self.server.count()
        self.s.park()
        top = self.icon[3]  # the menu's rows start below the icon, which may change meanwhile
        # The picture to compare with is a still screen: a panel that just closed may not be
        # painted away yet, and its place would count as part of the menu.
        shots = [self.s.screenshot("before-menu")]

        def still():
            shots[:] = [shots[-1], self.s.screenshot("before-menu")]
            return shots[1].changed(shots[0], 0, top, self.s.width, self.s.height - 40) is None
        wait_for("the screen did not settle before the right click", still)
        quiet = shots[1]
        self.s.click(*self.centre, button="right")
        # Off the icon again: neither the cursor nor the icon's hover look is part of the menu.
        self.s.park()

        def menu_shown():
            box = self.s.screenshot("menu").changed(quiet, 0, top, self.s.width, self.s.height - 40)
            return box if box and box[2] - box[0] > 40 and box[3] - box[1] > 40 else None
        box = wait_for("a right click on the icon showed no menu", menu_shown)
        box = wait_for("the menu does not settle", lambda: menu_shown() == box and box)
        self.s.keep_picture(f"{self.mode}-menu")
        if self.s.windows(PANEL_TITLE):
            raise Failure("a right click opened the panel")
        rows = self.s.screenshot("menu").rows(box)
        print(f"     menu at {box}, rows {rows}; Refresh is row {row} of {labels}")
        if len(rows) != len(labels):
            raise Failure(f"the menu shows {len(rows)} rows, the exported menu has {len(labels)}: {labels}")
        self.s.click((box[0] + box[2]) // 2, (rows[row][0] + rows[row][1]) // 2)
        self.s.park()
        wait_for("the menu did not close on a click on Refresh", lambda: self.s.screenshot("after-menu").changed(
            quiet, 0, top, self.s.width, self.s.height - 40) is None)
        wait_for(f"Refresh in the menu sent no request ({before} before)", lambda: self.server.count() > before)
        if self.server.count() != before + 1:
            raise Failure(f"Refresh sent {self.server.count() - before} requests, not one")

    def all(self):
        self.start()
        try:
            self.check("the icon shows in the bar", self.icon_shows)
            if self.icon is None:
                return self.failures
            self.check("a left click opens the panel below the bar next to the icon", self.left_click_opens_panel)
            self.check("a second click closes the panel", self.second_click_closes)
            self.check("Escape closes the panel", self.escape_closes)
            self.check("a click on the desktop closes the panel", self.outside_click_closes)
            self.check("Refresh in the right-click menu asks again", self.menu_refresh)
            self.s.alive(self.app, "gaugelet")
            self.check("the icon leaves the bar when the program quits", self.icon_leaves)
        finally:
            self.quit()
        return self.failures


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print("FAIL: missing " + " ".join(missing) + " (scripts/setup.sh installs them)")
        return 1
    os.makedirs(OUT, exist_ok=True)
    session = Session()
    server = UsageServer(35)
    failures = []
    started = time.monotonic()
    try:
        session.up()
        print(f"     host up in {time.monotonic() - started:.1f} s (DISPLAY {session.display})")
        for mode in ("x11", "wayland"):
            failures += Run(session, server, mode).all()
    except Exception as e:
        failures.append(str(e))
        print(f"FAIL: {type(e).__name__}: {e}")
    finally:
        session.down()
        server.stop()
    if failures:
        session.dump_logs()
    session.remove()
    print(f"{'FAIL' if failures else 'PASS'}: {len(failures)} failed, {time.monotonic() - started:.1f} s; "
          f"screenshots in {OUT}")
    return 1 if failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
