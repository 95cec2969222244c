#!/usr/bin/env python3
"""Prints the benchmark table from the logs scripts/bench.sh leaves behind.

    python3 bench/report.py LOG_DIR RUNS

Each benchmark wrote LOG_DIR/<name>.<run>.out and .err; only their figure lines are read.
Every figure shows the median of the runs and the range beside it; the goals live in GOALS
below and nowhere else.
"""
import pathlib
import re
import statistics
import sys

# The goal of each figure, used both to judge the figure and to print the goal column.
GOALS = {
    "import 100k x 4": {"wall_s": 0.5, "peak_mb": 150, "vs_openpyxl": 8},
    "import 1M x 2": {"wall_s": 2.5, "peak_mb": 600},
    "import report checks 100k x 4": {"wall_s": 0.5},
    "export 100k x 9": {"vs_xlsxwriter": 5, "peak_mb": 250},
    "engine fixed 50 ms": {"pct_of_ideal": 90.0},
    "table page": {"ms": 50},
    "http client": {"cpu_us": 200},
}


def main():
    log, runs = pathlib.Path(sys.argv[1]), int(sys.argv[2])

    def lines(name):
        for i in range(1, runs + 1):
            out = []
            for ext in ("out", "err"):
                p = log / f"{name}.{i}.{ext}"
                if p.exists():
                    out += p.read_text(errors="replace").splitlines()
            yield out

    def collect(name, pattern, groups):
        """Per named figure, the values of every run (a run without the line adds nothing)."""
        values = {g: [] for g in groups}
        rx = re.compile(pattern)
        for run in lines(name):
            for line in run:
                m = rx.search(line)
                if m:
                    for g in groups:
                        values[g].append(float(m.group(g)))
        return values

    rows = []

    def row(figure, ours, beside, goal, verdict):
        rows.append((figure, ours, beside, goal, verdict))

    # Import: "100k x 4  ours (+insert)  wall  read  rows/s  peak" and the openpyxl line.
    imp = {}
    rx = re.compile(r"^(\d+k x \d)\s+(ours \(\+insert\)|openpyxl r/o)\s+([\d.]+)\s+(\S+)\s+\d+\s+([\d.]+)")
    for run in lines("import"):
        for line in run:
            m = rx.match(line)
            if m:
                d = imp.setdefault((m.group(1), m.group(2)), {"wall": [], "read": [], "peak": []})
                d["wall"].append(float(m.group(3)))
                if m.group(4) != "-":
                    d["read"].append(float(m.group(4)))
                d["peak"].append(float(m.group(5)))
    for label, name in (("100k x 4", "100k x 4"), ("1000k x 2", "1M x 2")):
        goal = GOALS[f"import {name}"]
        ratio = goal.get("vs_openpyxl")
        empty = {"wall": [], "read": [], "peak": []}
        ours = imp.get((label, "ours (+insert)"), empty)
        py = imp.get((label, "openpyxl r/o"), empty)
        speed = med(py["wall"]) / med(ours["wall"]) if ours["wall"] and py["wall"] else None
        ok = None
        if ours["wall"]:
            ok = (med(ours["wall"]) <= goal["wall_s"] and med(ours["peak"]) < goal["peak_mb"]
                  and (ratio is None or (speed or 0) >= ratio))
        row(f"import {name} (read+insert)",
            f"{fmt(ours['wall'], 's', 3)}, read {fmt(ours['read'], 's', 3)}, peak {fmt(ours['peak'], 'MB', 0)}",
            f"openpyxl r/o read {fmt(py['wall'], 's', 2)}, peak {fmt(py['peak'], 'MB', 0)}"
            + (f"; {speed:.1f}x" if speed else ""),
            f"≤ {goal['wall_s']} s" + (f", ≥ {ratio}x openpyxl" if ratio else "") + f", < {goal['peak_mb']} MB",
            verdict(ok))

    # The import report's checks on the 100k x 4 file, after its insert.
    chk = collect("import", r"import report: 100000 records checked in (?P<s>[\d.]+) s", ["s"])
    goal = GOALS["import report checks 100k x 4"]["wall_s"]
    row("import report checks 100k x 4", fmt(chk["s"], "s", 3), "-", f"< {goal} s",
        verdict(med(chk["s"]) < goal if chk["s"] else None))

    # Export.
    goal = GOALS["export 100k x 9"]
    ex = collect("export", r"^ours\s+(?P<wall>[\d.]+) s wall\s+(?P<cpu>[\d.]+) s cpu\s+peak (?P<peak>[\d.]+) MB",
                 ["wall", "cpu", "peak"])
    px = collect("export", r"^python xlsxwriter\s+(?P<wall>[\d.]+) s wall\s+(?P<cpu>[\d.]+) s cpu\s+peak (?P<peak>[\d.]+) MB",
                 ["wall", "cpu", "peak"])
    speed = med(px["wall"]) / med(ex["wall"]) if ex["wall"] and px["wall"] else None
    cpu_speed = med(px["cpu"]) / med(ex["cpu"]) if ex["cpu"] and px["cpu"] else None
    ok = None if speed is None else speed >= goal["vs_xlsxwriter"] and med(ex["peak"]) < goal["peak_mb"]
    row("export 100k x 9",
        f"{fmt(ex['wall'], 's', 3)} wall, {fmt(ex['cpu'], 's', 3)} cpu, peak {fmt(ex['peak'], 'MB', 0)}",
        f"xlsxwriter {fmt(px['wall'], 's', 2)} wall, {fmt(px['cpu'], 's', 2)} cpu"
        + (f"; {speed:.1f}x wall, {cpu_speed:.1f}x cpu" if speed and cpu_speed else ""),
        f"≥ {goal['vs_xlsxwriter']}x xlsxwriter, < {goal['peak_mb']} MB", verdict(ok))

    # Engine: "<label> N rec X s R rec/s ideal I P% cpu C ms/rec".
    for label in ("fixed 50 ms", "uniform 20-200 ms"):
        pct_goal = GOALS.get(f"engine {label}", {}).get("pct_of_ideal")
        e = collect("engine", rf"^{re.escape(label)}\s+\d+ rec\s+[\d.]+ s\s+(?P<rate>[\d.]+) rec/s\s+ideal\s+(?P<ideal>[\d.]+)\s+(?P<pct>[\d.]+)%\s+cpu (?P<cpu>[\d.]+) ms/rec",
                    ["rate", "ideal", "pct", "cpu"])
        ok = None if pct_goal is None or not e["pct"] else med(e["pct"]) >= pct_goal
        # The same waves of bare requests (nothing parsed, logged or stored): the ceiling.
        b = collect("engine", rf"^bare waves, {re.escape(label)}\s+\d+ rec\s+[\d.]+ s\s+[\d.]+ rec/s\s+ideal\s+[\d.]+\s+(?P<pct>[\d.]+)%",
                    ["pct"])
        row(f"engine, concurrency 20, {label.replace('uniform ', '')}",
            f"{fmt(e['rate'], 'rec/s', 1)} = {fmt(e['pct'], '%', 1)} of ideal, cpu {fmt(e['cpu'], 'ms/rec', 3)}",
            f"ideal {fmt(e['ideal'], 'rec/s', 1)}" + (f"; bare waves {fmt(b['pct'], '%', 1)}" if b["pct"] else ""),
            f"≥ {pct_goal:g}% of ideal" if pct_goal else "(reported as is)", verdict(ok) if pct_goal else "—")

    # Table refresh on 1M records.
    page_ms = GOALS["table page"]["ms"]
    for size in (15, 100):
        t = collect("table", rf"page size\s+{size}: first page (?P<first>[\d.]+) ms, last page \(\d+\) (?P<last>[\d.]+) ms",
                    ["first", "last"])
        ok = None if not t["first"] else max(med(t["first"]), med(t["last"])) < page_ms
        row(f"ListTabelRefresh, 1M records, page size {size}",
            f"first {fmt(t['first'], 'ms', 2)}, last {fmt(t['last'], 'ms', 2)}", "", f"< {page_ms} ms any page",
            verdict(ok))

    # HTTP client.
    cpu_us = GOALS["http client"]["cpu_us"]
    h = collect("http", r"client cpu [\d.]+ s\s+(?P<us>[\d.]+) us/request", ["us"])
    hw = collect("http", r"wall [\d.]+ s\s+(?P<rps>[\d.]+) requests/s", ["rps"])
    row("HTTP client, 20 threads, loopback", f"{fmt(h['us'], 'µs', 1)} CPU/request", f"{fmt(hw['rps'], 'req/s', 0)}",
        f"well under 1 ms CPU/request (< {cpu_us / 1000:g} ms)", verdict(None if not h["us"] else med(h["us"]) < cpu_us))

    # Start-up and idle memory (each run's line is already a median of its rounds); no goals.
    sf = collect("startup", r"^STARTUP first table_ms (?P<t>[-\d.]+) shown_ms (?P<s>[-\d.]+)", ["t", "s"])
    sa = collect("startup", r"^STARTUP again table_ms (?P<t>[-\d.]+) shown_ms (?P<s>[-\d.]+)", ["t", "s"])
    si = collect("startup", r"^STARTUP idle rss_mb (?P<rss>[-\d.]+) anon_mb (?P<anon>[-\d.]+) peak_mb (?P<peak>[-\d.]+)",
                 ["rss", "anon", "peak"])
    store = "?"
    for run in lines("startup"):
        for line in run:
            if "credential store:" in line:
                store = line.split("credential store:", 1)[1].strip()
    row("start-up to window shown (upload.db exists)", f"{fmt(sa['s'], 'ms', 0)}",
        f"table built at {fmt(sa['t'], 'ms', 0)}", "—", "—")
    row("start-up to window shown (first start)", f"{fmt(sf['s'], 'ms', 0)}",
        f"table built at {fmt(sf['t'], 'ms', 0)}", "—", "—")
    row("idle memory after start-up", f"RSS {fmt(si['rss'], 'MB', 1)}, anon {fmt(si['anon'], 'MB', 1)}",
        f"peak {fmt(si['peak'], 'MB', 1)}; credential store: {store}", "—", "—")

    head = ("figure", "ours (median, range)", "beside", "goal", "verdict")
    w = [max(len(r[i]) for r in rows + [head]) for i in range(5)]

    def show(r):
        print("| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |")

    print()
    print(f"{runs} run(s) each; load during the runs in {log}/load.txt")
    show(head)
    show(tuple("-" * x for x in w))
    for r in rows:
        show(r)


def med(v):
    return statistics.median(v) if v else None


def fmt(v, unit, digits=2):
    if not v:
        return "n/a"
    s = f"{med(v):.{digits}f} {unit}".strip()
    if len(v) > 1:
        s += f" ({min(v):.{digits}f}–{max(v):.{digits}f})"
    return s


def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "MISSED")


if __name__ == "__main__":
    main()
