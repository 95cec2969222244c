#!/usr/bin/env bash
# Builds the Debian package for the simulator (--demo) in its own build folder,
# checks it with lintian, desktop-file-validate and appstreamcli, lists it, unpacks it into
# a throw-away root with dpkg -x and starts the unpacked program once through its menu
# launcher under Xvfb, with the simulator running: the window must show, upload.db must
# land in the launcher's data folder, and closing the window must end the program with 0.
#   SCREENSHOT=file.png   also saves a screenshot of the unpacked program's window
#   SKIP_PACKAGE_BUILD=1  checks the package already in $BUILD_DIR/dist
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/../.."
# Its own variable: scripts/test.sh passes its BUILD_DIR (the suite's build) down.
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package-check}
TITLE="身份证、手机号、银行卡批量核验工具"
# Ports of their own, so a demo started by scripts/run.sh on the default ports does not clash.
HTTP_PORT=18380
TLS_PORT=18743
export LANG=C.UTF-8
start=$(date +%s)

fail() { echo "check_package: FAIL: $*" >&2; exit 1; }
step() { echo "== $* ($(($(date +%s) - start)) s)"; }

# Started through scripts/with-keyring.sh: runs the unpacked launcher on $DISPLAY and
# closes it again. Arguments: root of the unpacked package, desktop id, screenshot or "".
if [ "${1:-}" = "--run-unpacked" ]; then
  root=$2 id=$3 shot=$4
  unset QT_QPA_PLATFORM
  log=$(mktemp)
  "$root/usr/libexec/idverify/idverify-desktop" >"$log" 2>&1 &
  app=$!
  trap 'kill $app 2>/dev/null || true; rm -f "$log"' EXIT
  # Window ids whose title is exactly $1 (wmctrl -l: id, desktop, host, title).
  window() { wmctrl -l | awk -v t="$1" '{ id = $1; $1 = $2 = $3 = ""; sub(/^ +/, ""); if ($0 == t) print id }'; }
  # shellcheck disable=SC2317  # called through wait_for
  shown() { [ -n "$(window "$1")" ]; }
  # shellcheck disable=SC2317
  gone() { [ -z "$(window "$1")" ]; }
  wait_for() {  # wait_for <what> <command...>: polls for 30 s
    local what=$1; shift
    for _ in $(seq 300); do
      "$@" && return 0
      kill -0 $app 2>/dev/null || { cat "$log" >&2; fail "the program ended while waiting for $what"; }
      sleep 0.1
    done
    cat "$log" >&2
    fail "$what did not happen within 30 s"
  }
  wait_for "the main window" shown "$TITLE"
  echo "window seen: $TITLE"
  # Docks and task bars tie the window to its menu entry by the window's class.
  wm_class=$(xprop -id "$(window "$TITLE")" WM_CLASS)
  wm_class=${wm_class#*= }
  startup_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")
  [[ $wm_class == *"\"$startup_class\""* ]] || fail "window class $wm_class lacks the desktop entry's StartupWMClass=$startup_class"
  echo "window class: $wm_class"
  # First start: the database is created in the data folder, and a dialog says so.
  wait_for "the first-start dialog" shown 提示
  data=$XDG_DATA_HOME/$id
  [ -f "$data/upload.db" ] || fail "no upload.db in the launcher's data folder $data"
  [ "$(stat -c %a "$data")" = 700 ] || fail "data folder $data has mode $(stat -c %a "$data"), not 700"
  echo "upload.db in $data"
  wmctrl -i -c "$(window 提示)"
  wait_for "the dialog to close" gone 提示
  if [ -n "$shot" ]; then
    sleep 1  # only for the picture: the main window repaints where the dialog was
    import -window root "$shot"
    echo "screenshot: $shot"
  fi
  wmctrl -i -c "$(window "$TITLE")"
  for _ in $(seq 300); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
  kill -0 $app 2>/dev/null && { kill $app; fail "the program did not end within 30 s of closing its window"; }
  rc=0
  wait $app || rc=$?
  [ $rc -eq 0 ] || { cat "$log" >&2; fail "the program exited with $rc"; }
  echo "closed, exit 0"
  exit 0
fi

for tool in lintian desktop-file-validate appstreamcli dpkg-deb Xvfb openbox wmctrl xprop import; do
  command -v $tool >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

if [ -z "${SKIP_PACKAGE_BUILD:-}" ]; then
  step "package (demo) in $BUILD_DIR"
  dist=$BUILD_DIR/dist
  BUILD_DIR=$BUILD_DIR DIST_DIR=$dist bash scripts/package.sh --demo \
    -DTOVRA_API_HOST1=127.0.0.1:$HTTP_PORT -DTOVRA_API_HOST2=127.0.0.1:$HTTP_PORT \
    -DTOVRA_API_TLS_HOST=127.0.0.1:$TLS_PORT -DTOVRA_API_HOST3=127.0.0.1:$HTTP_PORT \
    -DTOVRA_SIGNUP_URL=http://127.0.0.1:$HTTP_PORT/signup
fi
debs=("$BUILD_DIR"/dist/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $BUILD_DIR/dist"; fi
deb=${debs[0]}
id=$(sed -n 's/^IDV_DESKTOP_ID:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
[ -n "$id" ] || id=$(dpkg-deb -c "$deb" | sed -n 's|.*/usr/share/metainfo/\(.*\)\.metainfo\.xml$|\1|p')

step "fields and files of $deb"
dpkg-deb -f "$deb" Package Version Architecture Depends Recommends
dpkg-deb -c "$deb" | awk '{ print $1, $6 }'
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libcurl4 libsqlite3-0 libxlsxwriter libminizip1 libqt6keychain1 libc6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == *gnome-keyring* ]] || fail "Recommends lacks gnome-keyring"

step "lintian"
# Warnings are shown, only errors fail the check (and the note that it runs as root is dropped).
lintian_rc=0
lintian_out=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || lintian_rc=$?
grep -v 'running with root privileges' <<<"$lintian_out" || true
[ $lintian_rc -eq 0 ] || fail "lintian reports errors (exit $lintian_rc)"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

step "desktop-file-validate, appstreamcli validate"
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"
grep -qx "Categories=Office;Utility;" "$desktop" || fail "desktop entry lacks Categories=Office;Utility;"
grep -qx "Name=$TITLE" "$desktop" || fail "desktop entry's Name is not the window title"
icon=$root/usr/share/icons/hicolor/256x256/apps/$id.png
[[ $(file -b "$icon") == *"256 x 256"* ]] || fail "icon $icon is not 256x256"
[ -x "$root/usr/bin/idverify" ] || fail "no /usr/bin/idverify"
[ -f "$root/usr/share/man/man1/idverify.1.gz" ] || fail "no manual page"

step "start the unpacked program under Xvfb against the simulator"
sim_dir=$(mktemp -d)
Xvfb -displayfd 4 -screen 0 1280x900x24 -nolisten tcp 4>"$sim_dir/display" >/dev/null 2>&1 &
xvfb=$!
"$BUILD_DIR/tools/provider_sim/provider_sim" --port $HTTP_PORT --tls-port $TLS_PORT \
  --cert-dir "$BUILD_DIR/sim" --idle-exit 0 >"$sim_dir/sim.log" 2>&1 &
sim=$!
trap 'kill $sim $xvfb ${wm:-} 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$root" "$sim_dir"' EXIT
for _ in $(seq 100); do [ -s "$sim_dir/display" ] && break; sleep 0.1; done
[ -s "$sim_dir/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$sim_dir/display")
export DISPLAY
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
for _ in $(seq 100); do (exec 5<>/dev/tcp/127.0.0.1/$HTTP_PORT) 2>/dev/null && break; sleep 0.1; done
kill -0 $sim 2>/dev/null || { cat "$sim_dir/sim.log" >&2; fail "the simulator did not start"; }
bash scripts/with-keyring.sh bash "$self" --run-unpacked "$root" "$id" "${SCREENSHOT:+$(realpath -m "$SCREENSHOT")}"
step "package checks passed"
