#!/usr/bin/env python3
"""The activation token a tray host hands over with a click, in a real sway session with the
program on Wayland. A GTK window stands for the host's panel: clicked with the virtual pointer, it
asks sway for a token for that click as a host does. The test hands the token to the program's
item with ProvideXdgActivationToken and then calls Activate, over the session bus, as Plasma's
tray does. sway is told not to focus the panel by itself and to focus a window that asks with a
valid token, so the panel has the keyboard only if it used the host's token. An unknown token and
a token used a second time open the panel all the same, without the keyboard. What the program
asked the compositor for comes from Wayland's own debug log: each token it got, once, for the
panel's surface, and nothing on a later click that came without one.

Usage: sway_activation_test.py GAUGELET OUTDIR"""
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

import dbus

from sway_tray_test import PANEL_TITLE, TOOLS, Failure, Run, Session, wait_for
from usage_server import UsageServer

OUT = os.path.abspath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
ITEM = "org.kde.StatusNotifierItem"
HOST_TITLE = "tray-host"
# How long a refused activation is watched for a focus that must not come.
REFUSED_WATCH = 1.5


class Host:
    """The GTK stand-in for a host's panel, as the session's user."""

    def __init__(self, session):
        self.s = session
        script = os.path.join(session.work, "activation_host.py")
        shutil.copyfile(os.path.join(HERE, "activation_host.py"), script)
        session.give_away()
        env = dict(session.env, GDK_BACKEND="wayland", GSK_RENDERER="cairo", GTK_A11Y="none")
        log = open(os.path.join(session.work, "tray-host.log"), "wb")
        session.logs["tray-host"] = log.name
        self.proc = subprocess.Popen(session.argv(["python3", script]), env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=log, cwd=session.work, start_new_session=True)
        log.close()
        self.pending = b""
        self.line("shown")
        wait_for("the host's window is not managed", self.window, 10)

    def line(self, prefix, seconds=10.0):
        """The rest of the host's next line that starts with `prefix`."""
        deadline = time.monotonic() + seconds
        while True:
            while b"\n" in self.pending:
                raw, self.pending = self.pending.split(b"\n", 1)
                text = raw.decode(errors="replace")
                if text.startswith(prefix):
                    return text[len(prefix):].strip()
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise Failure(f"the host printed no {prefix.strip()!r} line within {seconds:.0f} s")
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise Failure(f"the host window exited (status {self.proc.wait()})")
            self.pending += chunk

    def window(self):
        found = self.s.windows(HOST_TITLE)
        return found[0] if found else None

    def click_for_token(self):
        """A click on the host, which gives it the keyboard and a token for the click."""
        x0, y0, x1, y1 = self.window()["rect"]
        self.s.click((x0 + x1) // 2, (y0 + y1) // 2)
        token = self.line("token ")
        if not token:
            raise Failure("sway gave the host no token")
        wait_for("the host did not get the keyboard with its click", lambda: (self.window() or {}).get("focused"))
        return token

    def stop(self):
        self.s.stop(self.proc)


class ActivationRun(Run):
    def __init__(self, session, server):
        super().__init__(session, server, "wayland")
        self.tokens = []

    def start(self):
        # Every request the program makes to the compositor, in its log.
        self.s.env["WAYLAND_DEBUG"] = "client"
        try:
            super().start()
        finally:
            del self.s.env["WAYLAND_DEBUG"]
        self.service, self.path = wait_for("the watcher lists no item of the program", self.item, 20)
        self.sni = dbus.Interface(self.s.bus.get_object(self.service, self.path), ITEM)

    def log(self):
        with open(self.s.logs["app-" + self.mode], errors="replace") as f:
            return f.read()

    def asked(self):
        """The tokens the program asked sway to activate a window with, in order, with whether the
        surface was the panel's: that of the last toplevel titled as the panel before the request."""
        # libwayland names an object "interface@id" up to 1.22 and "interface#id" from 1.23 on.
        surface_of, toplevel_surface, panel_surface = {}, {}, None
        asked = []
        for line in self.log().splitlines():
            m = re.search(r"-> xdg_wm_base[@#]\d+\.get_xdg_surface\(new id xdg_surface[@#](\d+), "
                          r"wl_surface[@#](\d+)\)", line)
            if m:
                surface_of[m[1]] = m[2]
            m = re.search(r"-> xdg_surface[@#](\d+)\.get_toplevel\(new id xdg_toplevel[@#](\d+)\)", line)
            if m:
                toplevel_surface[m[2]] = surface_of.get(m[1])
            m = re.search(r'-> xdg_toplevel[@#](\d+)\.set_title\("([^"]*)"\)', line)
            if m and m[2] == PANEL_TITLE:
                panel_surface = toplevel_surface.get(m[1])
            m = re.search(r'-> xdg_activation_v1[@#]\d+\.activate\("([^"]*)", wl_surface[@#](\d+)\)', line)
            if m:
                asked.append((m[1], m[2] == panel_surface))
        return asked

    def asked_with(self, token):
        return [on_panel for t, on_panel in self.asked() if t == token]

    def panel(self):
        found = self.s.windows(PANEL_TITLE)
        return found[0] if len(found) == 1 else None

    def click_item(self, token=None):
        """What a host does for a click: the token if it has one, then Activate."""
        if token is not None:
            self.sni.ProvideXdgActivationToken(token)
        self.sni.Activate(0, 0)

    def open_with(self, token):
        self.click_item(token)
        return wait_for("Activate did not open the panel", self.panel)

    def close(self):
        self.click_item()
        wait_for("a second Activate did not close the panel", lambda: not self.s.windows(PANEL_TITLE))

    def stays_unfocused(self, token, what):
        """The panel is open without the keyboard, and stays so after sway had the request."""
        wait_for(f"the program did not pass {what} on", lambda: self.asked_with(token))
        # sway handles the request after the program sent it; a focus it gave would come now.
        deadline = time.monotonic() + REFUSED_WATCH
        while time.monotonic() < deadline:
            panel = self.panel()
            if panel is None:
                raise Failure(f"the panel went away after {what}")
            if panel["focused"]:
                raise Failure(f"the panel took the keyboard with {what}")
            time.sleep(0.05)
        self.s.alive(self.app, "gaugelet")

    def settle(self):
        """After a failed check: no panel left open for the next one."""
        if self.s.windows(PANEL_TITLE):
            self.click_item()
            try:
                wait_for("", lambda: not self.s.windows(PANEL_TITLE), 2)
            except Failure:
                pass

    # The checks.

    def host_token_activates_the_panel(self):
        token = self.host.click_for_token()
        self.tokens.append(token)
        self.open_with(token)
        wait_for("the panel did not get the keyboard with the host's token",
                 lambda: (self.panel() or {}).get("focused"), 5)
        self.s.keep_picture("activation-panel")
        if self.asked_with(token) != [True]:
            raise Failure(f"the program asked with the host's token {self.asked_with(token)}, not once for the panel")
        # The keyboard is the panel's: Escape reaches it.
        self.s.keys("Escape")
        wait_for("Escape did not close the panel", lambda: not self.s.windows(PANEL_TITLE))

    def unknown_token_does_no_harm(self):
        self.host.click_for_token()
        self.open_with("gaugelet-test-unknown-token")
        self.stays_unfocused("gaugelet-test-unknown-token", "an unknown token")
        if not self.host.window()["focused"]:
            raise Failure("the host lost the keyboard to an unknown token")
        self.close()

    def used_token_does_no_harm(self):
        used = self.tokens[0]
        self.host.click_for_token()
        self.open_with(used)
        self.stays_unfocused(used, "a token used before")
        self.close()

    def token_is_used_once(self):
        before = self.asked()
        # A click without a token after clicks with tokens: the program asks with none of them.
        self.open_with(None)
        time.sleep(REFUSED_WATCH)
        reused = [t for t, _ in self.asked()[len(before):] if t in self.tokens + ["gaugelet-test-unknown-token"]]
        if reused:
            raise Failure(f"a click without a token used an earlier one: {reused}")
        if self.panel()["focused"]:
            raise Failure("the panel took the keyboard without a token")
        self.close()

    def all(self):
        self.start()
        self.host = Host(self.s)
        try:
            self.check("the host's token activates the panel", self.host_token_activates_the_panel)
            if not self.failures:
                self.check("an unknown token opens the panel without the keyboard", self.unknown_token_does_no_harm)
                self.check("a token used before opens the panel without the keyboard", self.used_token_does_no_harm)
                self.check("a click without a token uses none of the earlier ones", self.token_is_used_once)
            self.s.alive(self.app, "gaugelet")
        finally:
            self.host.stop()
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
        # The panel gets the keyboard only through a token; a window with a valid one gets it.
        for command in (f'no_focus [title="^{PANEL_TITLE}$"]', "focus_on_window_activation focus"):
            session.swaymsg(command)
        failures += ActivationRun(session, server).all()
    except Exception as e:
        failures.append(str(e))
        print(f"FAIL: {type(e).__name__}: {e}")
    finally:
        session.down()
        server.stop()
    if failures:
        session.dump_logs()
    session.remove()
    print(f"{'FAIL' if failures else 'PASS'}: {len(failures)} failed, {time.monotonic() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
