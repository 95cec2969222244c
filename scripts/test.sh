#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless inside a private D-Bus
# session with an unlocked Secret Service (the AppKeys live in the credential store).
# With CI=true it then runs the suite again under ASan+UBSan (scripts/sanitize.sh address)
# and builds once with -DBUILD_TESTING=OFF, as a packager would.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${CI:-}" = "true" ]; then
  # Hash paths relative to the checkout, so build/ and build-notests/ share cache entries.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
fi
bash scripts/deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
bash scripts/with-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j2

# In CI, packagers' build without tests must build too (cheap: the program's sources
# compile as in build/, so the compiler cache answers), and the suite runs again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
if [ "${CI:-}" = "true" ]; then
  BUILD_DIR=build-notests bash scripts/build.sh -DBUILD_TESTING=OFF
  bash scripts/sanitize.sh address
fi
