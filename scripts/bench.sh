#!/usr/bin/env bash
# Builds in Release and runs every benchmark of bench/, RUNS times each (default 2), then
# prints one table: the median of the runs, the spread beside it, and each goal.
# The raw output of every run stays in $LOG_DIR (default build-release/bench-logs).
#
#   scripts/bench.sh              build, run, print the table
#   SKIP_BUILD=1 RUNS=3 scripts/bench.sh
#   TABLE_ONLY=1 scripts/bench.sh   the table again from the logs of the last runs
#
# The benchmarks print the program's own diagnostic lines on stdout as well; only their
# figure lines are read here. Start-up runs inside a D-Bus session with gnome-keyring
# unlocked (as the tests do) when both are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build-release}
export BUILD_TYPE=${BUILD_TYPE:-Release}
RUNS=${RUNS:-2}
LOG_DIR=${LOG_DIR:-$BUILD_DIR/bench-logs}
export QT_QPA_PLATFORM=offscreen
export LANG=C.UTF-8

if [[ -z "${SKIP_BUILD:-}" && -z "${TABLE_ONLY:-}" ]]; then
  # A test that does not build should not keep the figures from being taken.
  if ! bash scripts/build.sh; then
    echo "bench.sh: the full build failed; building the benchmarks alone" >&2
    cmake --build "$BUILD_DIR" -j2 --target bench_http bench_import bench_export bench_engine bench_table \
      bench_startup app provider_sim
  fi
fi
mkdir -p "$LOG_DIR"

bin() { echo "$BUILD_DIR/bench/$1/$2"; }

# Runs one benchmark RUNS times; stdout and stderr of run i go to $LOG_DIR/<name>.<i>.out/.err.
run() {
  local name=$1; shift
  for ((i = 1; i <= RUNS; i++)); do
    echo "$name run $i/$RUNS: $(uptime)" | tee -a "$LOG_DIR/load.txt" >&2
    if ! "$@" >"$LOG_DIR/$name.$i.out" 2>"$LOG_DIR/$name.$i.err"; then
      echo "  $name run $i exited with an error; see $LOG_DIR/$name.$i.err" >&2
    fi
  done
}

if [[ -z "${TABLE_ONLY:-}" ]]; then
rm -f "$LOG_DIR"/*.out "$LOG_DIR"/*.err "$LOG_DIR"/load.txt
run http "$(bin http bench_http)"
run import "$(bin import bench_import)"
run export "$(bin export bench_export)"
run engine "$(bin engine bench_engine)"
run table "$(bin table bench_table)"
startup=("$(bin startup bench_startup)" 5)
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  run startup dbus-run-session -- bash -c \
    'echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$@"' _ "${startup[@]}"
else
  run startup "${startup[@]}"
fi
echo "after: $(uptime)" | tee -a "$LOG_DIR/load.txt" >&2
fi

python3 - "$LOG_DIR" "$RUNS" <<'PY'
import re, statistics, sys, pathlib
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

def med(v):
    return statistics.median(v) if v else None

def fmt(v, unit, digits=2):
    if not v:
        return "n/a"
    m = med(v)
    s = f"{m:.{digits}f} {unit}".strip()
    if len(v) > 1:
        s += f" ({min(v):.{digits}f}–{max(v):.{digits}f})"
    return s

rows = []
def row(figure, ours, beside, goal, verdict):
    rows.append((figure, ours, beside, goal, verdict))

def verdict(ok):
    return "n/a" if ok is None else ("met" if ok else "MISSED")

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
for label, goal_s, goal_mb, ratio in (("100k x 4", 0.5, 150, 8), ("1000k x 2", 3.0, 600, None)):
    ours = imp.get((label, "ours (+insert)"), {"wall": [], "read": [], "peak": []})
    py = imp.get((label, "openpyxl r/o"), {"wall": [], "read": [], "peak": []})
    speed = med(py["wall"]) / med(ours["wall"]) if ours["wall"] and py["wall"] else None
    ok = None
    if ours["wall"]:
        ok = med(ours["wall"]) <= goal_s and med(ours["peak"]) < goal_mb and (ratio is None or (speed or 0) >= ratio)
    name = "1M x 2" if label.startswith("1000k") else label
    row(f"import {name} (read+insert)",
        f"{fmt(ours['wall'], 's', 3)}, read {fmt(ours['read'], 's', 3)}, peak {fmt(ours['peak'], 'MB', 0)}",
        f"openpyxl r/o read {fmt(py['wall'], 's', 2)}, peak {fmt(py['peak'], 'MB', 0)}"
        + (f"; {speed:.1f}x" if speed else ""),
        f"≤ {goal_s} s" + (f", ≥ {ratio}x openpyxl" if ratio else "") + f", < {goal_mb} MB", verdict(ok))

# The import report's checks on the 100k x 4 file, after its insert.
chk = collect("import", r"import report: 100000 records checked in (?P<s>[\d.]+) s", ["s"])
row("import report checks 100k x 4", fmt(chk["s"], "s", 3), "-", "< 0.5 s",
    verdict(med(chk["s"]) < 0.5 if chk["s"] else None))

# Export.
ex = collect("export", r"^ours\s+(?P<wall>[\d.]+) s wall\s+(?P<cpu>[\d.]+) s cpu\s+peak (?P<peak>[\d.]+) MB",
             ["wall", "cpu", "peak"])
px = collect("export", r"^python xlsxwriter\s+(?P<wall>[\d.]+) s wall\s+(?P<cpu>[\d.]+) s cpu\s+peak (?P<peak>[\d.]+) MB",
             ["wall", "cpu", "peak"])
speed = med(px["wall"]) / med(ex["wall"]) if ex["wall"] and px["wall"] else None
cpu_speed = med(px["cpu"]) / med(ex["cpu"]) if ex["cpu"] and px["cpu"] else None
ok = None if speed is None else speed >= 5 and med(ex["peak"]) < 250
row("export 100k x 9",
    f"{fmt(ex['wall'], 's', 3)} wall, {fmt(ex['cpu'], 's', 3)} cpu, peak {fmt(ex['peak'], 'MB', 0)}",
    f"xlsxwriter {fmt(px['wall'], 's', 2)} wall, {fmt(px['cpu'], 's', 2)} cpu"
    + (f"; {speed:.1f}x wall, {cpu_speed:.1f}x cpu" if speed and cpu_speed else ""),
    "≥ 5x xlsxwriter, < 250 MB", verdict(ok))

# Engine: "<label> N rec X s R rec/s ideal I P% cpu C ms/rec".
for label, goal in (("fixed 50 ms", 90.0), ("uniform 20-200 ms", None)):
    e = collect("engine", rf"^{re.escape(label)}\s+\d+ rec\s+[\d.]+ s\s+(?P<rate>[\d.]+) rec/s\s+ideal\s+(?P<ideal>[\d.]+)\s+(?P<pct>[\d.]+)%\s+cpu (?P<cpu>[\d.]+) ms/rec",
                ["rate", "ideal", "pct", "cpu"])
    ok = None if goal is None or not e["pct"] else med(e["pct"]) >= goal
    row(f"engine, concurrency 20, {label.replace('uniform ', '')}",
        f"{fmt(e['rate'], 'rec/s', 1)} = {fmt(e['pct'], '%', 1)} of ideal, cpu {fmt(e['cpu'], 'ms/rec', 3)}",
        f"ideal {fmt(e['ideal'], 'rec/s', 1)}",
        "≥ 90% of ideal" if goal else "(reported as is)", verdict(ok) if goal else "—")

# Table refresh on 1M records.
for size in (15, 100):
    t = collect("table", rf"page size\s+{size}: first page (?P<first>[\d.]+) ms, last page \(\d+\) (?P<last>[\d.]+) ms",
                ["first", "last"])
    ok = None if not t["first"] else max(med(t["first"]), med(t["last"])) < 50
    row(f"ListTabelRefresh, 1M records, page size {size}",
        f"first {fmt(t['first'], 'ms', 2)}, last {fmt(t['last'], 'ms', 2)}", "", "< 50 ms any page", verdict(ok))

# HTTP client.
h = collect("http", r"client cpu [\d.]+ s\s+(?P<us>[\d.]+) us/request", ["us"])
hw = collect("http", r"wall [\d.]+ s\s+(?P<rps>[\d.]+) requests/s", ["rps"])
row("HTTP client, 20 threads, loopback", f"{fmt(h['us'], 'µs', 1)} CPU/request", f"{fmt(hw['rps'], 'req/s', 0)}",
    "well under 1 ms CPU/request (< 0.2 ms)", verdict(None if not h["us"] else med(h["us"]) < 200))

# Start-up and idle memory (each run's line is already a median of its rounds).
sf = collect("startup", r"^STARTUP first table_ms (?P<t>[-\d.]+) shown_ms (?P<s>[-\d.]+)", ["t", "s"])
sa = collect("startup", r"^STARTUP again table_ms (?P<t>[-\d.]+) shown_ms (?P<s>[-\d.]+)", ["t", "s"])
si = collect("startup", r"^STARTUP idle rss_mb (?P<rss>[-\d.]+) anon_mb (?P<anon>[-\d.]+) peak_mb (?P<peak>[-\d.]+)",
             ["rss", "anon", "peak"])
store = "?"
for run in lines("startup"):
    for line in run:
        if "credential store:" in line:
            store = line.split("credential store:", 1)[1].strip()
row("start-up to window shown (upload.db exists)", f"{fmt(sa['s'], 'ms', 0)}", f"table built at {fmt(sa['t'], 'ms', 0)}",
    "—", "—")
row("start-up to window shown (first start)", f"{fmt(sf['s'], 'ms', 0)}", f"table built at {fmt(sf['t'], 'ms', 0)}",
    "—", "—")
row("idle memory after start-up", f"RSS {fmt(si['rss'], 'MB', 1)}, anon {fmt(si['anon'], 'MB', 1)}",
    f"peak {fmt(si['peak'], 'MB', 1)}; credential store: {store}", "—", "—")

w = [max(len(r[i]) for r in rows + [("figure", "ours (median, range)", "beside", "goal", "verdict")]) for i in range(5)]
def show(r):
    print("| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |")
print()
print(f"{runs} run(s) each; load during the runs in {log}/load.txt")
show(("figure", "ours (median, range)", "beside", "goal", "verdict"))
show(tuple("-" * x for x in w))
for r in rows:
    show(r)
PY
