#!/usr/bin/env bash
# Builds in Release and runs every benchmark of bench/, RUNS times each (default 2), then
# prints one table (bench/report.py): the median of the runs, the spread beside it, and
# each goal.
# The raw output of every run stays in $LOG_DIR (default build-release/bench-logs).
#
#   scripts/bench.sh              build, run, print the table
#   SKIP_BUILD=1 RUNS=3 scripts/bench.sh
#   TABLE_ONLY=1 scripts/bench.sh   the table again from the logs of the last runs
#
# The benchmarks print the program's own diagnostic lines on stdout as well; only their
# figure lines are read. Start-up runs inside a D-Bus session with gnome-keyring unlocked
# (scripts/with-keyring.sh, as the tests do) when both are installed.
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
KEYRING_OPTIONAL=1 run startup bash scripts/with-keyring.sh "$(bin startup bench_startup)" 5
echo "after: $(uptime)" | tee -a "$LOG_DIR/load.txt" >&2
fi

python3 bench/report.py "$LOG_DIR" "$RUNS"
