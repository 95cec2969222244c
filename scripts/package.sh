#!/usr/bin/env bash
# Builds the program (optimised, debug info stripped when packed) and packs it with `cpack -G DEB` into dist/ (or $DIST_DIR).
#   scripts/package.sh -DTOVRA_API_HOST1=... [more cmake settings, see README]
#   scripts/package.sh --demo     a package that talks to the local provider simulator
# The provider settings are configure-time settings kept in the build folder's cache
# ($BUILD_DIR, default build-package). A package whose provider hosts are still on loopback
# (the simulator defaults) is refused without --demo, and so is one whose extra CA bundle
# lies in the build folder: neither can work on an operator's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=0
settings=()
for a in "$@"; do
  case $a in
    --demo) demo=1 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) settings+=("$a") ;;
  esac
done
BUILD_DIR=${BUILD_DIR:-build-package}
DIST_DIR=${DIST_DIR:-dist}
bash scripts/deps.sh

# RelWithDebInfo is -O2 -g, as Debian builds its own packages; cpack strips the binaries.
# The same flags as scripts/build.sh let a build after the test build take every unchanged
# object from the compiler cache.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DIDV_BUILD_BENCH=OFF "${settings[@]}" >/dev/null

# The values as configured, which may come from an earlier run's cache.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt"; }
loopback=()
for name in TOVRA_API_HOST1 TOVRA_API_HOST2 TOVRA_API_TLS_HOST TOVRA_API_HOST3 TOVRA_SIGNUP_URL; do
  value=$(setting "$name")
  host=${value#*://}
  host=${host%%/*}
  case $host in
    127.* | localhost | localhost:* | \[::1\]* | ::1) loopback+=("$name=$value") ;;
  esac
done
problems=()
[ ${#loopback[@]} -eq 0 ] || problems+=("provider settings on loopback: ${loopback[*]}")
ca=$(setting TOVRA_EXTRA_CA_BUNDLE)
build_abs=$(realpath "$BUILD_DIR")
case $ca in
  "$build_abs"/*) problems+=("TOVRA_EXTRA_CA_BUNDLE=$ca is in the build folder (give an installed path or empty)") ;;
esac
if [ ${#problems[@]} -gt 0 ]; then
  if [ $demo -eq 0 ]; then
    printf 'package.sh: refusing to package:\n' >&2
    printf '  %s\n' "${problems[@]}" >&2
    echo "give the real provider settings (see README), or --demo for a simulator package" >&2
    exit 1
  fi
  echo "package.sh: demo package, it talks to the local simulator"
fi

if [ $demo -eq 0 ] && [[ $(setting TOVRA_FEEDBACK_CONTACT) == *example.invalid* ]]; then
  echo "package.sh: warning: TOVRA_FEEDBACK_CONTACT is still the placeholder; operators will see it" >&2
fi

cmake --build "$BUILD_DIR" -j2
rm -f "$BUILD_DIR"/cpack/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
mkdir -p "$DIST_DIR"
for deb in "$BUILD_DIR"/cpack/*.deb; do
  cp "$deb" "$DIST_DIR/"
  echo "$DIST_DIR/$(basename "$deb")"
done
