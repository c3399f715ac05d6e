#!/usr/bin/env bash
# Installs the Debian packages Nimbrel builds, tests and runs with. Idempotent and
# non-interactive; runs apt-get only when something is missing. Without root and without
# sudo it names the missing packages and stops.
set -euo pipefail
packages=(
  build-essential g++ cmake ninja-build pkg-config
  zlib1g-dev libtfm-dev libgtest-dev libgmock-dev libbenchmark-dev librsync-dev
  libxml2-dev libxml2-utils libexpat1-dev libssl-dev openssl python3
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
  libsecret-1-dev dbus dbus-daemon gnome-keyring
  ccache clang-format
  libwxgtk3.2-dev libx11-dev xvfb xauth xdotool openbox
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    sudo_cmd=(sudo -n)
  elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    sudo_cmd=(sudo)
  else
    echo "Nimbrel needs these Debian packages, and this account cannot install them:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them as root:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
