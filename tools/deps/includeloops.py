#!/usr/bin/python3
"""Lists include loops inside each module of src/: a file and its header count as one unit
(src/model/database.cpp and .h are "model/database"). Exits 1 when there is a loop.
Usage: includeloops.py [SRC_DIR]"""
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
edges = {}
for folder, _, files in os.walk(src):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(folder, name)
        unit = os.path.splitext(os.path.relpath(path, src))[0]
        with open(path, encoding="utf-8") as f:
            for target in include.findall(f.read()):
                other = os.path.splitext(target)[0]
                if other != unit and other.split("/")[0] == unit.split("/")[0]:
                    edges.setdefault(unit, set()).add(other)

# Strongly connected components (Tarjan): every component of two or more units is a loop.
index, low, stack, on, loops, counter = {}, {}, [], set(), [], [0]


def visit(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on.add(v)
    for w in sorted(edges.get(v, ())):
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        group = []
        while True:
            w = stack.pop()
            on.discard(w)
            group.append(w)
            if w == v:
                break
        if len(group) > 1:
            loops.append(sorted(group))


for v in sorted(edges):
    if v not in index:
        visit(v)
for group in sorted(loops):
    print("include loop: " + " ↔ ".join(group))
print("%d include loop%s in %s" % (len(loops), "" if len(loops) == 1 else "s", os.path.normpath(src)))
sys.exit(1 if loops else 0)
