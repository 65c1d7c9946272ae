#!/usr/bin/env python3
"""Fills a throwaway home for bench/tray-memory.sh: six cached statuses in the defaults file (the
language chosen, no login item, no update check) and one Codex credential, so that the first
refresh waits on a server that never answers and the six cached cards stay on show."""
import base64
import json
import os
import sys
import time

home = sys.argv[1]
now = time.time() - 978307200  # seconds since 2001-01-01

def window(ident, label, percent, minutes):
    return {"id": ident, "labelKey": label, "usedPercent": percent,
            "resetsAt": now + minutes * 30, "windowMinutes": minutes}

statuses = []
for i in range(6):
    provider = "codex" if i < 3 else "claude"
    account = f"acct{i}"
    groups = [{"windows": [window(f"{provider}.{account}.general.300", "window.5h", 20.0 + i * 14, 300),
                           window(f"{provider}.{account}.general.10080", "window.week", 10.0 + i * 5, 10080)]}]
    statuses.append({"providerID": provider, "accountID": account, "accountLabel": f"u{i}***@example.com",
                     "groups": groups, "planType": "plus", "source": "live", "lastUpdated": now - 60,
                     "state": "ok"})

cache = json.dumps(statuses, separators=(",", ":")).encode()
defaults = {"appLanguage": "en", "launchAtLogin": False, "autoUpdate": False,
            "cachedStatusJSON": {"$data": base64.b64encode(cache).decode()}}
os.makedirs(os.path.join(home, ".config", "gaugelet"), exist_ok=True)
with open(os.path.join(home, ".config", "gaugelet", "defaults.json"), "w") as f:
    json.dump(defaults, f)

os.makedirs(os.path.join(home, ".codex"), exist_ok=True)
with open(os.path.join(home, ".codex", "auth.json"), "w") as f:
    json.dump({"tokens": {"access_token": "bench-token", "account_id": "acct0"}}, f)
