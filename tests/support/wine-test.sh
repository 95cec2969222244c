#!/bin/sh
# Runs one Windows test executable under Wine (scripts/windows.sh test). Its Qt Test log
# goes through a file: under Wine the test's own standard output loses it.
#   wine-test.sh <wine> <test.exe> [args...]
wine=$1
exe=$2
shift 2
log=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
"$wine" "$exe" -o "Z:$log,txt" "$@"
rc=$?
cat "$log"
rm -f "$log"
exit $rc
