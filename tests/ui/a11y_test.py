#!/usr/bin/env python3
"""The real program as a screen reader meets it: Xvfb, a private session bus with the AT-SPI bus
launcher and registry (at-spi2-core) on it, and the tree read through pyatspi, the library Orca
reads it with. Keys are real X key events (xdotool). Covers the panel (as the window it is without
a tray), the settings window it opens and the welcome window of a first start, in English and in
Brazilian Portuguese.

Usage: a11y_test.py GAUGELET OUTDIR"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

BIN, OUT = sys.argv[1], sys.argv[2]
WORK = tempfile.mkdtemp(prefix="gaugelet-a11y-")
PROCESSES = []
FAILURES = []


def log(message):
    print(message, flush=True)


def start(args, name, env=None, **kwargs):
    out = open(os.path.join(WORK, name + ".log"), "ab")
    p = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env, **kwargs)
    PROCESSES.append(p)
    return p


def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def wait_for(what, condition, seconds=20.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def check(what, ok, detail=""):
    log(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail))
    if not ok:
        FAILURES.append(what)


# --- a display, a session bus of our own with the accessibility bus on it ----------------------

displayfd_read, displayfd_write = os.pipe()
start(["Xvfb", "-displayfd", str(displayfd_write), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
      "xvfb", pass_fds=(displayfd_write,))
os.close(displayfd_write)
with os.fdopen(displayfd_read) as displayfd:
    display = displayfd.readline().strip()
if not display:
    raise SystemExit("FAIL: Xvfb did not start")
BASE_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": ":" + display, "LANG": "C.UTF-8"}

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

# The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus, which
# starts the registry when it is first asked for.
LAUNCHER = next(p for p in ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher")
                if os.path.exists(p))
start([LAUNCHER, "--launch-immediately"], "at-spi-bus-launcher",
      env=dict(BASE_ENV, DBUS_SESSION_BUS_ADDRESS=BUS, XDG_RUNTIME_DIR=WORK))
os.environ["DBUS_SESSION_BUS_ADDRESS"] = BUS
os.environ["DISPLAY"] = BASE_ENV["DISPLAY"]
os.environ.pop("AT_SPI_BUS_ADDRESS", None)
wait_for("the accessibility bus",
         lambda: subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                                 "--method", "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0)

import pyatspi  # noqa: E402 (after the bus it connects to exists)

# --- a usage endpoint on loopback: 20 % first, 93 % from the second request on ------------------

requests = []


class Usage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if not self.path.startswith("/backend-api/wham/usage"):
            self.send_response(404)
            self.end_headers()
            return
        # Each home has a token of its own: 20 % at its first request, 93 % after.
        token = self.headers.get("Authorization", "")
        requests.append(token)
        used = 20 if requests.count(token) == 1 else 93
        body = json.dumps({"plan_type": "pro", "rate_limit": {"primary_window": {
            "used_percent": used, "limit_window_seconds": 18000, "reset_at": int(time.time()) + 3900}}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Usage)
threading.Thread(target=server.serve_forever, daemon=True).start()


def make_home(name, prefs):
    home = os.path.join(WORK, name)
    runtime = os.path.join(WORK, name + "-runtime")
    os.makedirs(os.path.join(home, ".config", "gaugelet"))
    os.makedirs(os.path.join(home, ".codex"))
    os.makedirs(os.path.join(home, ".claude"))
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(home, ".config", "gaugelet", "defaults.json"), "w") as f:
        json.dump(dict({"launchAtLogin": False, "autoUpdate": False}, **prefs), f)
    with open(os.path.join(home, ".codex", "auth.json"), "w") as f:
        json.dump({"tokens": {"access_token": name, "account_id": "acct"}}, f)
    # A Claude credential the user has not yet allowed Gaugelet to read: the card offers to.
    with open(os.path.join(home, ".claude", ".credentials.json"), "w") as f:
        json.dump({"claudeAiOauth": {"accessToken": "never-read"}}, f)
    return home, runtime


def start_app(name, prefs, lang="C.UTF-8"):
    home, runtime = make_home(name, prefs)
    env = dict(BASE_ENV, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb", LANG=lang,
               DBUS_SESSION_BUS_ADDRESS=BUS, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               GAUGELET_CHATGPT_BASE_URL="http://127.0.0.1:%d" % server.server_address[1],
               GAUGELET_ANTHROPIC_BASE_URL="http://127.0.0.1:9", VELMORA_UPDATE_BASE="http://127.0.0.1:9")
    return start([BIN], name, env=env)


# --- reading the tree ------------------------------------------------------------------------------

def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(node):
    """`node` and every node under it that is showing, depth first."""
    try:
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return
    if not showing:
        return
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def value_of(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


def role_of(node):
    """The role's name, as at-spi2-core 2.46 (Debian 12) names it: 2.56 (Debian 13) says "button"
    for the same push-button role."""
    return "push button" if node.getRole() == pyatspi.ROLE_PUSH_BUTTON else node.getRoleName()


def spoken_name(node):
    """The name a reader speaks: that of the label the node is labelled by, else its own (Qt names
    a combo box by its value and gives its label through the relation)."""
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return node.name


def rows(window):
    """What a reader finds in a window, in its order: (role, name, description, value)."""
    return [(role_of(n), spoken_name(n), n.description, value_of(n)) for n in walk(window)
            if role_of(n) not in ("filler", "scroll bar")]


def window_named(app, name):
    if app is None:
        return None
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == name and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


def focused(window):
    for n in walk(window):
        if n.getState().contains(pyatspi.STATE_FOCUSED) and role_of(n) != "frame":
            return (role_of(n), spoken_name(n))
    return None


def expect_rows(what, actual, expected):
    """Each expected (role, name, description prefix, value) appears, in this order."""
    at = 0
    for want in expected:
        role, name, description, value = want
        found = False
        while at < len(actual):
            r = actual[at]
            at += 1
            if r[0] == role and r[1] == name and (r[2] or "").startswith(description) and \
                    (value is None or r[3] == value):
                found = True
                break
        check("%s: %s %r" % (what, role, name), found, "not found in order among %r" % (actual,))
        if not found:
            at = 0


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), env=BASE_ENV, capture_output=True)


def focus_window(title):
    # No window manager here: the keyboard focus is given to the window directly.
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, "windowfocus", "--sync"],
                   env=BASE_ENV, capture_output=True)


def walk_keys(what, window, steps):
    """Presses each key and expects the focus on (role, name) after it."""
    for keyname, want in steps:
        key(keyname)
        try:
            got = wait_for("focus on %r" % (want,), lambda: focused(window) == want and focused(window), 5)
        except AssertionError:
            got = focused(window)
        check("%s: %s reaches %s %r" % (what, keyname, want[0], want[1]), got == want, "focus on %r" % (got,))


def screenshot(name):
    subprocess.run(["import", "-window", "root", os.path.join(OUT, name)], env=BASE_ENV, capture_output=True)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def find(window, role, name):
    for n in walk(window):
        if role_of(n) == role and n.name == name:
            return n
    return None


def panel_case():
    app_process = start_app("home-en", {"appLanguage": "en"})
    app = wait_for("the program in the registry", lambda: application(app_process.pid), 30)
    panel = wait_for("the panel", lambda: window_named(app, "Gaugelet"), 20)
    wait_for("a usage bar", lambda: any(r[0] == "progress bar" for r in rows(panel)), 20)
    check("the panel is a frame", role_of(panel) == "frame", role_of(panel))
    expect_rows("panel", rows(panel), [
        ("label", "Gaugelet", "", None),
        ("push button", "Refresh now", "", None),
        ("panel", "ChatGPT · Codex, plan Pro", "", None),
        ("label", "5 hours", "", None),
        ("label", "20%", "", None),
        ("progress bar", "5 hours", "20% used, resets at ", 20.0),
        ("panel", "Claude", "", None),
        ("push button", "Connect to Claude", "", None),
        ("panel", "Gemini CLI", "", None),
        ("label", "Not connected — run gemini to sign in", "", None),
        ("push button", "Settings…", "", None),
        ("push button", "Quit Gaugelet", "", None),
    ])
    check("the panel opens with the focus on its first button", focused(panel) == ("push button", "Refresh now"),
          repr(focused(panel)))

    focus_window("Gaugelet")
    walk_keys("panel", panel, [
        ("Tab", ("push button", "Connect to Claude")),
        ("Tab", ("push button", "Settings…")),
        ("Tab", ("push button", "Quit Gaugelet")),
        ("Tab", ("push button", "Refresh now")),
        ("shift+Tab", ("push button", "Quit Gaugelet")),
        ("shift+Tab", ("push button", "Settings…")),
        ("shift+Tab", ("push button", "Connect to Claude")),
        ("shift+Tab", ("push button", "Refresh now")),
    ])
    screenshot("a11y-panel-focus.png")

    # Space presses the refresh button: a second reading, and with two readings the sparkline,
    # described by its trend (the forecast in its description is checked in provider_card_tests).
    key("space")
    wait_for("the second request", lambda: sum(1 for r in requests if r.endswith("home-en")) >= 2, 20)
    bar = wait_for("the bar at 93 %", lambda: next((n for n in walk(panel) if role_of(n) == "progress bar"
                                                   and value_of(n) == 93.0), None), 20)
    check("the bar's description follows its value", bar.description.startswith("93% used, resets at "),
          bar.description)
    chart = wait_for("the sparkline", lambda: find(panel, "chart", "Usage trend"), 20)
    check("the sparkline describes the trend", chart.description.startswith("rose from 20% to 93% in this period"),
          chart.description)

    # Enter presses the focused button: Settings opens its window.
    walk_keys("panel", panel, [("Tab", ("push button", "Connect to Claude")), ("Tab", ("push button", "Settings…"))])
    key("Return")
    settings = wait_for("the settings window", lambda: window_named(app, "Gaugelet Settings"), 20)
    check("the settings window is a frame", role_of(settings) == "frame", role_of(settings))
    expect_rows("settings", rows(settings), [
        ("check box", "Launch at login", "", None),
        ("combo box", "Refresh every", "", None),
        ("check box", "Use the Claude Code credential", "Optional: reads Claude Code's saved login", None),
        ("check box", "Use the Gemini CLI login", "Optional: reads the Gemini CLI login", None),
        ("check box", "ChatGPT · Codex", "Show", None),
        ("check box", "Claude", "Show", None),
        ("check box", "Gemini CLI", "Show", None),
        ("check box", "Notify when limits reset", "", None),
        ("check box", "Update automatically", "", None),
        ("combo box", "Language", "", None),
        ("check box", "Show percentage beside the icon", "", None),
    ])
    controls = [(role_of(n), spoken_name(n)) for n in walk(settings)
                if n.getState().contains(pyatspi.STATE_FOCUSABLE) and role_of(n) != "frame"]
    check("every control of the settings window has a name", all(name for _, name in controls), repr(controls))
    focus_window("Gaugelet Settings")
    check("the settings window opens with the focus on its first control", focused(settings) == controls[0],
          repr(focused(settings)))
    walk_keys("settings", settings, [("Tab", c) for c in controls[1:]] + [("Tab", controls[0])] +
              [("shift+Tab", c) for c in reversed(controls)] + [("shift+Tab", controls[-1])])
    # On the last control, the percentage switch: Enter and Space turn it.
    percent = find(settings, "check box", "Show percentage beside the icon")
    check("the last control is the percentage switch", controls[-1] == ("check box", percent.name))
    before = checked(percent)
    key("Return")
    check("Enter turns a switch", wait_for("the switch to turn", lambda: checked(percent) != before, 5))
    key("space")
    check("Space turns it back", wait_for("the switch to turn back", lambda: checked(percent) == before, 5))
    screenshot("a11y-settings-focus.png")

    # Escape closes the panel.
    focus_window("Gaugelet")
    key("Escape")
    check("Escape closes the panel", bool(wait_for("the panel to close", lambda: window_named(app, "Gaugelet") is None,
                                                   10)))
    stop(app_process)


def welcome_case():
    # A first start on a Portuguese desktop: the welcome window, then the panel, in Portuguese.
    app_process = start_app("home-pt", {}, lang="pt_BR.UTF-8")
    app = wait_for("the program in the registry", lambda: application(app_process.pid), 30)
    welcome = wait_for("the welcome window", lambda: window_named(app, "Gaugelet"), 20)
    expect_rows("welcome", rows(welcome), [
        ("image", "Gaugelet", "", None),
        ("label", "Bem-vindo ao Gaugelet", "", None),
        ("radio button", "Português (Brasil)", "Escolha seu idioma", None),
        ("radio button", "English", "Escolha seu idioma", None),
        ("push button", "Continuar", "", None),
    ])
    focus_window("Gaugelet")
    first = wait_for("a focused control", lambda: focused(welcome), 5)
    check("the welcome window opens with the focus on the chosen language",
          first == ("radio button", "Português (Brasil)"), repr(first))
    walk_keys("welcome", welcome, [
        ("Tab", ("push button", "Continuar")),
        ("shift+Tab", ("radio button", "Português (Brasil)")),
    ])
    key("Return")
    wait_for("the welcome window to close", lambda: find(welcome, "push button", "Continuar") is None, 10)
    panel = wait_for("the panel", lambda: next((w for w in (window_named(app, "Gaugelet"),)
                                                if w is not None and find(w, "push button", "Atualizar agora")), None),
                     20)
    bar = wait_for("a usage bar", lambda: next((n for n in walk(panel) if role_of(n) == "progress bar"), None),
                   20)
    check("the panel speaks the chosen language", bar.name == "5 horas" and " usado, reseta " in bar.description,
          "%r %r" % (bar.name, bar.description))
    stop(app_process)


def run_cases():
    panel_case()
    welcome_case()


try:
    run_cases()
finally:
    for p in reversed(PROCESSES):
        stop(p)
    server.shutdown()

if FAILURES:
    log("%d failed; logs in %s" % (len(FAILURES), WORK))
    sys.exit(1)
shutil.rmtree(WORK, ignore_errors=True)
log("all passed")
