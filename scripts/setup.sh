#!/usr/bin/env bash
# Installs the Debian 12 packages Nebulift needs to build, run and test; skips apt-get when
# everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libgl1-mesa-dev
  libqt6opengl6-dev
  zlib1g-dev libisal-dev libcurl4-openssl-dev libsodium-dev libssh2-1-dev
  libxlsxwriter-dev
  python3 python3-pyftpdlib python3-openpyxl python3-asyncssh openssh-client
  python3-openssl python3-cryptography libssl-dev ca-certificates
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  xvfb xauth openbox xdotool x11-utils unzip zip pigz curl poppler-utils time p7zip-full libarchive-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
