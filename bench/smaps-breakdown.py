#!/usr/bin/env python3
"""Where two processes' resident memory goes, side by side: for each library (or kind of anonymous
mapping) the file-backed pages (shared with the page cache), the anonymous ones (heap, stacks,
relocated data, copied-on-write pages) and, of all those, the private dirty ones (what the process
alone holds), read from /proc/PID/smaps.

Usage: smaps-breakdown.py PID BASE_PID [MIN_KB]   (rows whose difference is under MIN_KB, 32 by
default, are summed into one line)"""
import collections
import os
import re
import sys


def usage(pid):
    by_name = collections.defaultdict(lambda: [0, 0, 0])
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
            elif line.startswith("Private_Dirty:"):
                by_name[name][2] += int(line.split()[1])
    return by_name


def main():
    ours, base = usage(sys.argv[1]), usage(sys.argv[2])
    floor = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    rows = []
    for name in set(ours) | set(base):
        a, b = ours.get(name, [0, 0, 0]), base.get(name, [0, 0, 0])
        rows.append((a[0] + a[1] - b[0] - b[1], a[2] - b[2], name, a, b))
    rows.sort(key=lambda r: (-r[0], -r[1], r[2]))
    print(f"{'mapping':32} {'file kB':>8} {'anon kB':>8} {'dirty':>6} | {'base file':>9} {'base anon':>9} "
          f"{'dirty':>6} | {'more kB':>8} {'dirty':>6}")

    def row(name, a, b, delta, dirty):
        print(f"{name[:32]:32} {a[0]:8} {a[1]:8} {a[2]:6} | {b[0]:9} {b[1]:9} {b[2]:6} | {delta:+8} {dirty:+6}")

    rest = [[0, 0, 0], [0, 0, 0]]
    for delta, dirty, name, a, b in rows:
        if abs(delta) < floor and abs(dirty) < floor:
            for i in range(3):
                rest[0][i] += a[i]
                rest[1][i] += b[i]
            continue
        row(name, a, b, delta, dirty)

    def sums(table):
        return [sum(v[i] for v in table) for i in range(3)]

    for name, a, b in (("(smaller rows)", *rest), ("total", sums(ours.values()), sums(base.values()))):
        row(name, a, b, a[0] + a[1] - b[0] - b[1], a[2] - b[2])


main()
