#!/usr/bin/env bash
# Installs the Debian packages Nimbrel builds, tests and runs with. Idempotent and
# non-interactive; runs apt-get only when something is missing.
set -euo pipefail
packages=(
  build-essential g++ cmake ninja-build pkg-config
  zlib1g-dev libtfm-dev libgtest-dev libgmock-dev libbenchmark-dev librsync-dev
  libxml2-dev libxml2-utils libexpat1-dev libssl-dev openssl python3
  libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-liberation2
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
