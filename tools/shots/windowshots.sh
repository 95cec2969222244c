#!/usr/bin/env bash
# Screenshots of the real window under Xvfb, for comparing two builds pixel by pixel:
#   first.png   a fresh folder at first start (with its dialog)
#   records.png 23 waiting records (with the question which interface they belong to)
#   paused.png  the same records after a run the simulator paused on its first wave
# Usage: tools/shots/windowshots.sh BUILD_DIR OUT_DIR
# Compare: compare -metric AE a/records.png b/records.png null: (0 = identical).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath "$1")
OUT=$(realpath -m "$2")
mkdir -p "$OUT"
if [ -z "${SHOTS_INNER:-}" ]; then
  DISPLAY_NO=${SHOTS_DISPLAY:-97}
  Xvfb ":$DISPLAY_NO" -screen 0 1280x900x24 >/dev/null 2>&1 &
  XVFB=$!
  trap 'kill $XVFB 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$DISPLAY_NO" ] && break; sleep 0.1; done
  DISPLAY=":$DISPLAY_NO" SHOTS_INNER=1 bash "$ROOT/scripts/with-keyring.sh" bash "$0" "$@"
  exit
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/data" "$WORK/config"
export XDG_CONFIG_HOME=$WORK/config LANG=C.UTF-8
cd "$WORK/data"
APP=$BUILD/src/app/idverify

start_app() {
  "$APP" >>"$WORK/app.log" 2>&1 &
  APP_PID=$!
  xdotool search --sync --onlyvisible --name . >/dev/null
  sleep 3
}
stop_app() {
  kill -TERM "$APP_PID"
  wait "$APP_PID" || { echo "windowshots: the program exited $?" >&2; exit 1; }
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }

start_app
import -window root "$OUT/first.png"
xdotool key Return
stop_app

# The names and numbers are made up; ids 1..23.
for i in $(seq 1 23); do
  printf "insert into data_source(realname, idcard) values('张%d', '110105194912%06d');\n" "$i" "$i"
done | sqlite3 upload.db
start_app
import -window root "$OUT/records.png"
# Records put in without the program have no interface recorded: the start-up question
# proposes the one their fields fit; "确认" takes it.
click 623 432

# The simulator answers every request with an expired key: the run pauses after one wave.
"$BUILD/tools/provider_sim/provider_sim" --port 18080 --tls-port 18443 --cert-dir "$BUILD/sim" \
  --error-10001-after 0 --idle-exit 0 >"$WORK/sim.log" 2>&1 &
SIM=$!
for _ in $(seq 100); do grep -q '^LISTENING ' "$WORK/sim.log" && break; sleep 0.1; done
click 660 41
xdotool type --delay 20 0123456789abcdef0123456789abcdef
click 1144 41   # 保存配置
sleep 1
click 979 101   # 开始
sleep 1
xdotool key Return  # 确认
sleep 4
import -window root "$OUT/paused.png"
kill "$SIM"
stop_app
echo "windowshots: $OUT/first.png records.png paused.png"
