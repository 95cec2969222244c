#!/bin/sh
# Runs a test in a mount namespace of its own, so that a tmpfs it mounts vanishes with it.
# As root only the mount namespace is new; otherwise a user namespace maps the user to root
# inside it. Where neither is allowed the test runs as it is and skips what needs a mount.
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then
  exec unshare -m "$@"
fi
if unshare -rm true 2>/dev/null; then
  exec unshare -rm "$@"
fi
exec "$@"
