#!/usr/bin/env python3
"""How the real program starts on a real X display (Xvfb): one copy per session, a window when no
tray is there, the D-Bus item following a tray host that comes late or restarts, and a session bus
that never answers holding nothing up. The hosts are Debian's own: trayer (XEmbed), and
gtk-sni-tray-standalone with its StatusNotifierWatcher (a StatusNotifierItem tray for X11).

Usage: tray_start_test.py GAUGELET OUTDIR"""
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN, OUT = sys.argv[1], sys.argv[2]
WORK = tempfile.mkdtemp(prefix="gaugelet-start-")
PROCESSES = []
FAILURES = []


def log(message):
    print(message, flush=True)


def start(args, name, env=None, **kwargs):
    out = open(os.path.join(WORK, name + ".log"), "ab")
    p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, **kwargs)
    p.log_name = name
    PROCESSES.append(p)
    return p


def stop(p, sig=signal.SIGTERM):
    if p.poll() is None:
        p.send_signal(sig)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def wait_for(what, condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def check(what, ok):
    log(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


# --- the display, a session bus of our own and a usage endpoint on loopback ---------------------

# The server picks a free display number itself (no race with other servers on the machine) and
# writes it to the pipe once it accepts connections.
displayfd_read, displayfd_write = os.pipe()
xvfb = start(["Xvfb", "-displayfd", str(displayfd_write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
              "-noreset"], "xvfb", pass_fds=(displayfd_write,))
os.close(displayfd_write)
with os.fdopen(displayfd_read) as displayfd:
    display = displayfd.readline().strip()
if not display:
    raise SystemExit("FAIL: Xvfb did not start")
DISPLAY = ":" + display
BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": DISPLAY, "LANG": "C.UTF-8"}
wait_for("Xvfb", lambda: subprocess.run(["xdpyinfo"], env=BASE_ENV, capture_output=True).returncode == 0)

BUS_CONFIG = os.path.join(WORK, "bus.conf")
with open(BUS_CONFIG, "w") as f:
    # No service activation: nothing of the machine is started on this bus.
    f.write("""<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>""" % WORK)
bus = subprocess.Popen(["dbus-daemon", "--config-file=" + BUS_CONFIG, "--nofork", "--print-address=1"],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
PROCESSES.append(bus)
BUS = bus.stdout.readline().decode().strip()

requests = []


class Usage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/backend-api/wham/usage"):
            requests.append(time.monotonic())
            body = json.dumps({"rate_limit": {"primary_window": {
                "used_percent": 20, "limit_window_seconds": 18000, "reset_at": int(time.time()) + 3900}}}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            self.send_response(404)
            self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Usage)
threading.Thread(target=server.serve_forever, daemon=True).start()
PORT = server.server_address[1]

HOME = os.path.join(WORK, "home")
RUNTIME = os.path.join(WORK, "runtime")
os.makedirs(os.path.join(HOME, ".config", "gaugelet"))
os.makedirs(os.path.join(HOME, ".codex"))
os.makedirs(RUNTIME, mode=0o700)
with open(os.path.join(HOME, ".config", "gaugelet", "defaults.json"), "w") as f:
    json.dump({"appLanguage": "en", "launchAtLogin": False, "autoUpdate": False}, f)
with open(os.path.join(HOME, ".codex", "auth.json"), "w") as f:
    json.dump({"tokens": {"access_token": "t", "account_id": "acct"}}, f)


def app_env(bus_address=BUS):
    env = dict(BASE_ENV, HOME=HOME, XDG_RUNTIME_DIR=RUNTIME, QT_QPA_PLATFORM="xcb",
               GAUGELET_CHATGPT_BASE_URL="http://127.0.0.1:%d" % PORT,
               GAUGELET_ANTHROPIC_BASE_URL="http://127.0.0.1:9", VELMORA_UPDATE_BASE="http://127.0.0.1:9")
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    return env


def host_env():
    return dict(BASE_ENV, HOME=HOME, XDG_RUNTIME_DIR=RUNTIME, DBUS_SESSION_BUS_ADDRESS=BUS, GDK_BACKEND="x11")


def windows(name="^Gaugelet$"):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], env=BASE_ENV,
                       capture_output=True, text=True)
    return r.stdout.split()


def registered_items():
    r = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                        "--object-path", "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
                        "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"],
                       env=dict(BASE_ENV, DBUS_SESSION_BUS_ADDRESS=BUS), capture_output=True, text=True)
    return r.stdout.count("StatusNotifierItem-") if r.returncode == 0 else -1


def start_sni_tray(name):
    # The watcher first and on its own: the tray's built-in one answers calls before it is ready.
    watcher = start(["status-notifier-watcher"], name + "-watcher", env=host_env())
    wait_for("the watcher", lambda: registered_items() >= 0, 10)
    return watcher, start(["gtk-sni-tray-standalone", "--top", "--end"], name, env=host_env())


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(OUT, name)], env=BASE_ENV, capture_output=True)


def copies():
    return [p for p in PROCESSES if p.args == [BIN] and p.poll() is None]


def run_cases():
    # 1. No tray at all: the panel opens as a window, and closing it leaves the program running.
    app = start([BIN], "app", env=app_env())
    wait_for("the no-tray window", lambda: windows(), 15)
    screenshot("start-no-tray.png")
    check("with no tray the panel opens as a window titled Gaugelet", len(windows()) == 1)
    wait_for("the first request", lambda: len(requests) >= 1, 15)
    # No window manager here: the keyboard focus is given to the window directly.
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Gaugelet$", "windowfocus", "--sync"],
                   env=BASE_ENV, capture_output=True)
    subprocess.run(["xdotool", "key", "Escape"], env=BASE_ENV, capture_output=True)
    wait_for("the window to close", lambda: not windows())
    check("closing the window leaves the program running", app.poll() is None)

    # 2. A second start hands over: it ends with 0 and the first copy shows its window again.
    second = start([BIN], "second", env=app_env())
    check("a second start ends with status 0", second.wait(10) == 0)
    check("the first copy shows its window again", bool(wait_for("the window", lambda: windows(), 10)))
    check("one copy runs", app.poll() is None and len(copies()) == 1)

    # 3. A tray host that comes after the program gets the item; a restarted one gets it again.
    watcher, tray = start_sni_tray("sni-tray")
    check("a tray host started after the program gets the item",
          bool(wait_for("the item to register", lambda: registered_items() == 1, 10)))
    screenshot("start-late-tray.png")
    stop(tray)
    stop(watcher)
    watcher, tray = start_sni_tray("sni-tray-again")
    check("a restarted tray host gets the item again",
          bool(wait_for("the item to register again", lambda: registered_items() == 1, 10)))

    # 4. Two more starts with the tray up: still one copy, one item, and no extra refresh loop.
    before = len(requests)
    for name in ("third", "fourth"):
        check("a start with the tray up ends with status 0", start([BIN], name, env=app_env()).wait(10) == 0)
    check("still one item in the tray", registered_items() == 1)
    check("still one copy", len(copies()) == 1)
    check("the panel opened for the later starts", bool(wait_for("the panel", lambda: windows(), 10)))
    # Each later start opens the panel, which asks once; nothing else asks.
    check("no more requests than panels opened", len(requests) - before <= 2)

    # 5. Killed with SIGKILL, nothing blocks the next start.
    app.kill()
    app.wait()
    app = start([BIN], "after-kill", env=app_env())
    wait_for("the item after a SIGKILL", lambda: registered_items() == 1, 15)
    check("after SIGKILL a new start runs and registers", app.poll() is None)
    stop(app)
    stop(tray)
    stop(watcher)

    # 6. A session bus that accepts and never answers: the XEmbed icon docks all the same.
    silent_path = os.path.join(WORK, "silent-bus")
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(silent_path)
    silent.listen(16)
    trayer = start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                    "--SetDockType", "true"], "trayer", env=BASE_ENV)
    wait_for("trayer's panel", lambda: subprocess.run(
        ["xdotool", "search", "--classname", "^panel$"], env=BASE_ENV, capture_output=True, text=True).stdout.split())
    app = start([BIN], "silent-bus", env=app_env("unix:path=" + silent_path))

    def docked():
        r = subprocess.run(["xdotool", "search", "--classname", "^gaugelet$"], env=BASE_ENV,
                           capture_output=True, text=True)
        for w in r.stdout.split():
            tree = subprocess.run(["xwininfo", "-id", w, "-tree"], env=BASE_ENV, capture_output=True, text=True)
            parent = [line for line in tree.stdout.splitlines() if "Parent window id" in line]
            if parent and "(the root window)" not in parent[0]:
                return True
        return False
    check("with a silent session bus the XEmbed icon docks", bool(wait_for("the docked icon", docked, 15)))
    screenshot("start-silent-bus.png")
    check("with a silent session bus no window stands in for the icon", not windows())
    # It answers: a second start is handed over at once.
    check("with a silent session bus the program answers a second start",
          start([BIN], "silent-second", env=app_env("unix:path=" + silent_path)).wait(10) == 0)
    check("the popover opened for it", bool(wait_for("the popover", lambda: windows(), 10)))
    stop(app)
    silent.close()


try:
    for tool in ("Xvfb", "xdotool", "xwininfo", "trayer", "gtk-sni-tray-standalone", "status-notifier-watcher", "gdbus", "dbus-daemon", "import"):
        if not shutil.which(tool):
            raise AssertionError(tool + " is not installed (scripts/setup.sh)")
    run_cases()
except AssertionError as e:
    FAILURES.append(str(e))
    log("FAIL " + str(e))
finally:
    for p in reversed(PROCESSES):
        stop(p)
    server.shutdown()
    if FAILURES:
        for p in PROCESSES:
            path = os.path.join(WORK, getattr(p, "log_name", "") + ".log")
            if getattr(p, "log_name", None) and os.path.exists(path):
                with open(path, errors="replace") as f:
                    text = f.read()
                if text.strip():
                    log("--- %s.log\n%s" % (p.log_name, text[-4000:]))
    shutil.rmtree(WORK, ignore_errors=True)

sys.exit(1 if FAILURES else 0)
