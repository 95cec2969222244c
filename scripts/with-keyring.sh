#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service
# (gnome-keyring), where the program keeps its AppKeys. The one place that starts a
# keyring: the tests, scripts/run.sh and scripts/bench.sh all come through here.
#   KEYRING_DIR         folder that keeps the keyring (default: a throw-away folder, so no
#                       earlier keyring with another password can be found locked)
#   KEYRING_PASSWORD    its password (default "test-only-keyring")
#   KEYRING_OPTIONAL=1  run the command without a keyring when dbus-run-session or
#                       gnome-keyring-daemon is missing (default: fail)
set -euo pipefail
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  if [ "${KEYRING_OPTIONAL:-}" = 1 ]; then
    echo "with-keyring.sh: no dbus-run-session or gnome-keyring-daemon, running without a keyring" >&2
    exec "$@"
  fi
  echo "with-keyring.sh: needs dbus-run-session and gnome-keyring-daemon (scripts/deps.sh)" >&2
  exit 1
fi
exec dbus-run-session -- bash -c '
  set -e
  if [ -n "${KEYRING_DIR:-}" ]; then
    export XDG_DATA_HOME=$KEYRING_DIR
    mkdir -p "$XDG_DATA_HOME"
  else
    export XDG_DATA_HOME=$(mktemp -d)
    trap "rm -rf \"$XDG_DATA_HOME\"" EXIT
  fi
  echo -n "${KEYRING_PASSWORD:-test-only-keyring}" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' with-keyring "$@"
