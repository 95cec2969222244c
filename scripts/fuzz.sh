#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $BUILD_DIR) and runs each
# for a bounded time. Seeds come from fuzz/corpus/<target>/; the grown corpus stays in
# the build folder, and any crash, hang or sanitizer report lands in
# $BUILD_DIR/artifacts/<target>/ and fails the script.
#   FUZZ_SECONDS   run time per target (default 600)
#   FUZZ_TARGETS   targets to run (default "fuzz_workbook fuzz_xmlscanner fuzz_numberformat fuzz_answer
#                  fuzz_compoundfile fuzz_mask fuzz_sentwave")
#   FUZZ_RSS_MB    memory limit per run (default 2048); FUZZ_TIMEOUT seconds per input (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-600}
FUZZ_TARGETS=${FUZZ_TARGETS:-"fuzz_workbook fuzz_xmlscanner fuzz_numberformat fuzz_answer fuzz_compoundfile fuzz_mask fuzz_sentwave"}
FUZZ_RSS_MB=${FUZZ_RSS_MB:-2048}
FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10}
bash scripts/deps.sh

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DIDV_FUZZ=ON -DBUILD_TESTING=OFF -DIDV_BUILD_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j2 --target $FUZZ_TARGETS

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in $FUZZ_TARGETS; do
  seeds=fuzz/corpus/${t#fuzz_}
  work=$BUILD_DIR/corpus/$t
  artifacts=$BUILD_DIR/artifacts/$t
  mkdir -p "$work" "$artifacts"
  case $t in
    fuzz_workbook) extra=(-max_len=65536 -dict=fuzz/workbook.dict) ;;
    fuzz_answer) extra=(-max_len=4096 -dict=fuzz/answer.dict) ;;
    fuzz_xmlscanner) extra=(-max_len=262144 -dict=fuzz/workbook.dict) ;;
    fuzz_numberformat) extra=(-max_len=300) ;;
    fuzz_compoundfile) extra=(-max_len=65536) ;;
    fuzz_mask) extra=(-max_len=16384 -dict=fuzz/mask.dict) ;;
    fuzz_sentwave) extra=(-max_len=2048) ;;
    *) extra=() ;;
  esac
  echo "== $t for ${FUZZ_SECONDS}s"
  # New inputs go to the first folder (the work corpus); the seeds are only read.
  if ! "$BUILD_DIR/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb="$FUZZ_RSS_MB" \
      -timeout="$FUZZ_TIMEOUT" -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" \
      "$work" "$seeds"; then
    echo "$t: failure, see $artifacts/" >&2
    status=1
  fi
done
exit $status
