#!/usr/bin/env python3
"""Writes a preferences file as a tray application that has run for weeks leaves it: a cache of
three statuses written a minute ago and a usage history of about 3,000 points.

usage: status_prefs.py PATH
"""
import base64, json, os, sys, time

REFERENCE = 978307200  # 2001-01-01T00:00:00Z in Unix seconds


def ref(unix):
    return unix - REFERENCE


def data(value):
    return {"$data": base64.b64encode(json.dumps(value, separators=(",", ":")).encode()).decode()}


now = time.time()


def window(wid, label, percent, resets_in, minutes):
    return {"id": wid, "labelKey": label, "usedPercent": percent, "resetsAt": ref(now + resets_in),
            "windowMinutes": minutes}


def status(provider, account, label, windows):
    s = {"providerID": provider, "accountID": account, "groups": [{"windows": windows}],
         "source": "live", "lastUpdated": ref(now - 60), "state": "ok"}
    if label:
        s["accountLabel"] = label
    return s


cache = [
    status("codex", "a", None, [window("codex.5h", "window.5h", 42.4, 7200, 300),
                                window("codex.week", "window.week", 12, 400000, 10080)]),
    status("claude", "b", None, [window("claude.5h", "window.5h", 87.5, 3600, 300),
                                 window("claude.week", "window.week", 30, 300000, 10080)]),
    status("claude", "c", None, [window("claude.weekOpus", "window.weekOpus", 5, 300000, 10080)]),
]
# One point every ten minutes over three weeks for two windows: the bulk of a real file.
history = {"windows": {wid: [{"t": ref(now - i * 600), "p": (i * 7) % 100} for i in range(1500)]
                       for wid in ("codex.5h", "claude.5h")}}
prefs = {
    "cachedStatusJSON": data(cache),
    "cachedStatusDate": int(ref(now - 60)),
    "usageHistory": data(history),
    "refreshIntervalMinutes": 15,
    "launchAtLogin": True,
}
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with open(sys.argv[1], "w") as f:
    f.write(json.dumps(prefs, indent="\t") + "\n")
