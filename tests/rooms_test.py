#!/usr/bin/env python3
"""The rooms of src/ keep to their rules: no include circle between units (a header and its source
are one unit), Qt only under ui/, and the interface's rooms include only the rooms beneath them.
Usage: rooms_test.py SRC_DIR"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
# A room may not include these rooms (prefixes of include paths).
PROVIDERS = ("codex/", "claude/", "gemini/")
FORBIDDEN = {
    "core": ("ui/", "platform/", "store/", "update/", "diagnostics/") + PROVIDERS,
    "platform": ("ui/", "store/", "update/", "diagnostics/", "providers/") + PROVIDERS,
    "ui/views": ("ui/app/", "ui/tray/"),
    "ui/tray": ("ui/app/", "ui/views/"),
}


def units(src):
    """Maps each unit (path without extension) to the units and system headers it includes."""
    found = {}
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            unit = rel.rsplit(".", 1)[0]
            with open(path, encoding="utf-8") as f:
                text = f.read()
            quoted, system = found.setdefault(unit, (set(), set()))
            for kind, target in INCLUDE.findall(text):
                if kind == "<":
                    system.add(target)
                    continue
                if "/" not in target:  # beside the including file
                    target = os.path.join(os.path.dirname(rel), target)
                quoted.add(target.rsplit(".", 1)[0])
            quoted.discard(unit)
    return found


def circles(graph):
    """Strongly connected components of more than one unit (Tarjan, iterative)."""
    index, low, stack, on, out, counter = {}, {}, [], set(), [], [0]
    for start in graph:
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on.add(start)
        while work:
            v, children = work[-1]
            advanced = False
            for w in children:
                if w not in graph:
                    continue
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(graph[w]))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                if len(comp) > 1:
                    out.append(sorted(comp))
    return out


def problems(src):
    found = units(src)
    graph = {u: q for u, (q, _) in found.items()}
    out = ["include circle: " + " -> ".join(c) for c in circles(graph)]
    for unit, (quoted, system) in sorted(found.items()):
        room = os.path.dirname(unit)
        if not unit.startswith("ui/"):
            qt = sorted(h for h in system if re.match(r"Q[A-Za-z]+$|Qt[A-Za-z]*/", h))
            if qt:
                out.append(f"{unit}: Qt outside ui/: {', '.join(qt)}")
        for prefix, banned in FORBIDDEN.items():
            if room == prefix or room.startswith(prefix + "/"):
                for target in sorted(quoted):
                    if target.startswith(banned):
                        out.append(f"{unit}: {prefix}/ may not include {target}")
    return out


def selftest():
    """The checks find what they look for, on a small tree of our own."""
    import tempfile

    with tempfile.TemporaryDirectory() as d:
        files = {
            "a/A.h": '#include "b/B.h"\n',
            "b/B.cpp": '#include "b/B.h"\n#include "a/A.h"\n',
            "b/B.h": "",
            "core/C.cpp": '#include <QString>\n#include "ui/app/X.h"\n',
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(d, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(d, rel), "w", encoding="utf-8") as f:
                f.write(text)
        found = problems(d)
        assert "include circle: a/A -> b/B" in found, found
        assert any("Qt outside ui/" in p for p in found), found
        assert "core/C: core/ may not include ui/app/X" in found, found


if __name__ == "__main__":
    selftest()
    found = problems(sys.argv[1])
    for p in found:
        print(p)
    sys.exit(1 if found else 0)
