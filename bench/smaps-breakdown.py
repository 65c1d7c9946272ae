#!/usr/bin/env python3
"""Where two processes' resident memory goes, side by side: for each library (or kind of anonymous
mapping) the file-backed pages (shared with the page cache) and the anonymous ones (heap, stacks,
relocated data, copied-on-write pages), read from /proc/PID/smaps.

Usage: smaps-breakdown.py PID BASE_PID [MIN_KB]   (rows whose difference is under MIN_KB, 32 by
default, are summed into one line)"""
import collections
import os
import re
import sys


def usage(pid):
    by_name = collections.defaultdict(lambda: [0, 0])
    name, rss = None, 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                fields = line.split(None, 5)
                path = fields[5].strip() if len(fields) > 5 else ""
                name = os.path.basename(path) if path.startswith("/") else (path or "[anonymous]")
                # libQt6Gui.so.6.4.2 and libQt6Gui.so.6 are one library
                name = re.sub(r"\.so(\.[0-9.]+)?$", "", name)
                name = re.sub(r"\.so\..*$", "", name)
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Anonymous:"):
                anon = int(line.split()[1])
                by_name[name][0] += rss - anon
                by_name[name][1] += anon
    return by_name


def main():
    ours, base = usage(sys.argv[1]), usage(sys.argv[2])
    floor = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    rows = []
    for name in set(ours) | set(base):
        a, b = ours.get(name, [0, 0]), base.get(name, [0, 0])
        rows.append((sum(a) - sum(b), name, a, b))
    rows.sort(key=lambda r: (-r[0], r[1]))
    print(f"{'mapping':32} {'file kB':>8} {'anon kB':>8} | {'base file':>9} {'base anon':>9} | {'more kB':>8}")
    rest = [0, [0, 0], [0, 0]]
    for delta, name, a, b in rows:
        if abs(delta) < floor:
            rest[0] += delta
            for i in range(2):
                rest[1][i] += a[i]
                rest[2][i] += b[i]
            continue
        print(f"{name[:32]:32} {a[0]:8} {a[1]:8} | {b[0]:9} {b[1]:9} | {delta:+8}")
    print(f"{'(smaller rows)':32} {rest[1][0]:8} {rest[1][1]:8} | {rest[2][0]:9} {rest[2][1]:9} | {rest[0]:+8}")
    total = [sum(v[i] for v in ours.values()) for i in range(2)]
    base_total = [sum(v[i] for v in base.values()) for i in range(2)]
    print(f"{'total':32} {total[0]:8} {total[1]:8} | {base_total[0]:9} {base_total[1]:9} | "
          f"{sum(total) - sum(base_total):+8}")


main()
