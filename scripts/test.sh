#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless inside a private D-Bus
# session with an unlocked Secret Service (the AppKeys live in the credential store), then
# checks the Debian package (tests/package/check_package.sh; SKIP_PACKAGE_CHECK=1 skips it),
# which is also the packagers' build with -DBUILD_TESTING=OFF.
# With CI=true it then runs the suite again under ASan+UBSan (scripts/sanitize.sh address).
set -euo pipefail
cd "$(dirname "$0")/.."
# Hash paths relative to the checkout: the package check's build folder, another clone and
# the sanitizer builds take what they share with this build from the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
start=$(date +%s)
phase() { echo "test.sh: $1 done at $(($(date +%s) - start)) s"; }
bash scripts/deps.sh
bash scripts/build.sh "$@"
phase build
BUILD_DIR=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
# Three at a time on two cores: many tests spend their time waiting (the simulator's
# latency, SQLite's busy wait, a child process), and a third slot fills that time.
bash scripts/with-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j3
phase tests

# The Debian package: built in its own folder, checked, started once unpacked.
if [ -z "${SKIP_PACKAGE_CHECK:-}" ]; then
  bash tests/package/check_package.sh
  phase "package check"
fi

# In CI the suite also runs under AddressSanitizer and UndefinedBehaviorSanitizer.
if [ "${CI:-}" = "true" ]; then
  bash scripts/sanitize.sh address
  phase "sanitizer pass"
fi
