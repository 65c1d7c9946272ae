#!/usr/bin/env python3
"""Builds a Codex home for the rollout benchmark.

usage: rollouts_home.py DIR [FILES]

FILES rollout files (default 20000) spread over DIR/sessions/YYYY/MM/DD and DIR/archived_sessions,
with modification times over the last 90 days; the newest file is 10 MB and carries its
rate-limit line at the very end.
"""
import json
import os
import random
import sys
import time

root = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
rng = random.Random(7)
now = time.time()


def limits_line(percent, reset):
    return json.dumps({
        "timestamp": "2026-01-01T00:00:00Z",
        "type": "event_msg",
        "payload": {"type": "token_count", "rate_limits": {
            "primary": {"used_percent": percent, "window_minutes": 300, "resets_at": reset},
            "secondary": {"used_percent": percent / 2, "window_minutes": 10080, "resets_at": reset + 86400},
            "plan_type": "plus"}}}) + "\n"


filler = json.dumps({"type": "response_item", "payload": {"text": "x" * 300}}) + "\n"
small = [filler * 3 + limits_line(p, int(now) - 3600) for p in range(0, 100, 7)]

for i in range(count - 1):
    mtime = now - 3600 - rng.random() * 90 * 86400
    if i % 4 == 0:
        path = os.path.join(root, "archived_sessions", "rollout-%06d.jsonl" % i)
    else:
        day = time.gmtime(mtime)
        path = os.path.join(root, "sessions", "%04d" % day.tm_year, "%02d" % day.tm_mon, "%02d" % day.tm_mday,
                            "rollout-%06d.jsonl" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(small[i % len(small)])
    os.utime(path, (mtime, mtime))

newest = os.path.join(root, "sessions", "newest", "rollout-newest.jsonl")
os.makedirs(os.path.dirname(newest), exist_ok=True)
with open(newest, "w") as f:
    block = filler * 1000
    written = 0
    while written < 10 * 1024 * 1024:
        f.write(block)
        written += len(block)
    f.write(limits_line(42.0, int(now) + 3600))
os.utime(newest, (now, now))
