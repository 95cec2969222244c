#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked Secret Service (the
# AppKeys of the tests live there). The keyring sits in a throw-away folder, so no earlier
# keyring with another password can be found locked.
set -euo pipefail
exec dbus-run-session -- bash -c '
  set -e
  export XDG_DATA_HOME=$(mktemp -d)
  trap "rm -rf \"$XDG_DATA_HOME\"" EXIT
  echo -n "test-only-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  "$@"
' with-keyring "$@"
