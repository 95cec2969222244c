#!/usr/bin/env bash
# Installs what is missing, builds, starts the local provider simulator and the program
# against it (in a demo folder, so "./upload.db" lands there). Uses Xvfb when no display.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
bash scripts/deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
DEMO_DIR=${DEMO_DIR:-$PWD/demo}
mkdir -p "$DEMO_DIR"

# Polls a condition every 0.1 s for at most $1 seconds; fails naming what did not happen.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "run.sh: $what not within ${seconds}s" >&2
      return 1
    fi
    sleep 0.1
  done
}
alive() { kill -0 "$1" 2>/dev/null; }

SIM_LOG=$DEMO_DIR/provider_sim.log
"$BUILD_DIR/tools/provider_sim/provider_sim" --port 18080 --tls-port 18443 \
  --cert-dir "$BUILD_DIR/sim" --idle-exit 0 >"$SIM_LOG" 2>&1 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
# The simulator prints LISTENING once both ports accept connections.
sim_ready() {
  alive "$SIM_PID" || { echo "run.sh: the simulator exited, see $SIM_LOG" >&2; exit 1; }
  grep -q '^LISTENING ' "$SIM_LOG"
}
wait_until 30 "simulator listening on 18080/18443" sim_ready

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running under Xvfb on :99 (screenshot: DISPLAY=:99 import -window root shot.png)"
  Xvfb :99 -screen 0 1280x900x24 >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $SIM_PID $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=:99
  xvfb_ready() {
    alive "$XVFB_PID" || { echo "run.sh: Xvfb exited (is :99 taken?)" >&2; exit 1; }
    [ -S /tmp/.X11-unix/X99 ]
  }
  wait_until 10 "Xvfb socket for :99" xvfb_ready
fi

# The demo keyring is kept in the demo folder, so saved AppKeys survive a restart.
cd "$DEMO_DIR"
KEYRING_DIR="$DEMO_DIR/.keyring" KEYRING_PASSWORD=demo-keyring \
  bash "$ROOT/scripts/with-keyring.sh" "$BUILD_DIR/src/app/idverify"
