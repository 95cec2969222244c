#!/bin/sh
# Runs one Windows test executable under Wine (scripts/windows.sh test). Its Qt Test log
# goes through a file: under Wine the test's own standard output loses it.
#   wine-test.sh <wine> <test.exe> [args...]
# Wine's own output goes through a file too: the services Wine starts with the first
# program of a session inherit that program's standard output and live until the session
# ends, so a test whose output they held stayed "running" for ctest until every other test
# had ended.
wine=$1
exe=$2
shift 2
log=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
"$wine" "$exe" -o "Z:$log,txt" "$@" >"$log.wine" 2>&1 </dev/null
rc=$?
cat "$log" "$log.wine"
# A program that ends without a word (killed, or a crash Wine does not report) is named
# by its exit code at least.
[ "$rc" -eq 0 ] || echo "wine-test.sh: $(basename "$exe") ended with exit code $rc"
# Qt Test's log closes with its totals; one that stops before them was cut off (its
# process, or the whole Wine session, ended under it), whatever the exit code says.
if [ "$rc" -eq 0 ] && ! grep -q '^Totals: ' "$log"; then
  echo "wine-test.sh: $(basename "$exe") ended with exit code 0 before its log's totals: cut off"
  rc=1
fi
rm -f "$log" "$log.wine"
exit $rc
