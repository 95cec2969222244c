#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only when missing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev libssl-dev openssl
  libxlsxwriter-dev libminizip-dev zlib1g-dev
  qtkeychain-qt6-dev gnome-keyring dbus libsecret-tools
  fonts-wqy-microhei
  xvfb xauth imagemagick openbox xdotool
  lintian desktop-file-utils appstream wmctrl x11-utils file
  python3 python3-openpyxl python3-xlsxwriter python3-cryptography
  clang libclang-rt-dev  # the fuzzers; both follow the release's default clang
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
