#!/usr/bin/env bash
# Builds with a sanitizer and runs the whole suite headless, as scripts/test.sh does.
#   scripts/sanitize.sh address   ASan+UBSan into build-asan/
#   scripts/sanitize.sh thread    TSan into build-tsan/
# Set BUILD_DIR to use another folder; extra arguments go to cmake configure.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
shift || true
case "$kind" in
  address) BUILD_DIR=${BUILD_DIR:-build-asan} ;;
  thread)  BUILD_DIR=${BUILD_DIR:-build-tsan} ;;
  *) echo "usage: $0 address|thread [cmake args...]" >&2; exit 2 ;;
esac
bash scripts/deps.sh

start=$(date +%s)
# Benchmarks print figures and are no tests; they only lengthen an instrumented build.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DIDV_SANITIZE="$kind" -DIDV_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$BUILD_DIR" -j2
built=$(date +%s)

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
# Any report fails the test that produced it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
# die_after_fork=0: tests start the simulator and sqlite3 with QProcess (fork + exec at once).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/scripts/tsan.supp}
status=0
bash scripts/with-keyring.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 || status=$?
done_at=$(date +%s)
echo "sanitize $kind: build $((built - start)) s, tests $((done_at - built)) s, exit $status"
exit $status
