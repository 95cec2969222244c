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
rm -f "$log" "$log.wine"
exit $rc
