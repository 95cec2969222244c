#!/usr/bin/env bash
# Installs what is missing, builds, starts the local provider simulator and the program
# against it (in a demo folder, so "./upload.db" lands there). Uses Xvfb when no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=$(realpath "${BUILD_DIR:-build}")
DEMO_DIR=${DEMO_DIR:-$PWD/demo}
mkdir -p "$DEMO_DIR"
"$BUILD_DIR/tools/provider_sim/provider_sim" --port 18080 --tls-port 18443 \
  --cert-dir "$BUILD_DIR/sim" --idle-exit 0 >"$DEMO_DIR/provider_sim.log" 2>&1 &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
cd "$DEMO_DIR"
run_app() {
  # The demo keyring is kept in the demo folder, so saved AppKeys survive a restart.
  XDG_DATA_HOME="$DEMO_DIR/.keyring" dbus-run-session -- bash -c '
    mkdir -p "$XDG_DATA_HOME"
    echo -n "demo-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$0"' "$BUILD_DIR/src/app/idverify"
}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running under Xvfb on :99 (screenshot: DISPLAY=:99 import -window root shot.png)"
  Xvfb :99 -screen 0 1280x900x24 >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $SIM_PID $XVFB_PID 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
run_app
