#!/usr/bin/env bash
# Installs the Debian 12 packages Nebulift needs; skips apt-get when everything is already there.
#
#   scripts/setup.sh              building and running the program (and the demo's upload)
#   scripts/setup.sh GROUP...     that, and the packages of each GROUP:
#       tests     what only the test programs need (scripts/test.sh)
#       bench     what only the benchmarks need (bench/*.sh)
#       package   what building and checking the Debian packages needs (scripts/package.sh)
#       manual    the X server, window manager and test servers the manual's screenshots use
#       window    an X server for starting a window where there is no display, and the manual
#       gallery   that, and the SQLite driver of the gallery's sample database
#       release   what the checks before a release need (scripts/check-dev-package.sh)
#
# The first command a new user types installs the first group only: the test servers, the
# database server, the window manager and the Designer tools would triple its time.
set -euo pipefail

packages=(
  # the compiler alone: build-essential's make and dpkg-dev are for the packages and benchmarks
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
  zlib1g-dev libisal-dev libcurl4-openssl-dev libssl-dev ca-certificates libsodium-dev
  libssh2-1-dev libxlsxwriter-dev
  # CFITSIO: the tile compression of FITS frames and the night log's header cards
  libcfitsio-dev
  # the demo's loopback FTP server and its look into the archive that arrived
  python3 python3-pyftpdlib unzip
)
# Designer's and UiTools' development files: the controls' Designer plugin and its tests.
designer=(qt6-tools-dev qt6-tools-dev-tools libqt6opengl6-dev)
manual=(xvfb xauth openbox xdotool x11-utils python3-pyftpdlib python3-openssl python3-cryptography)
window=("${manual[@]}")
gallery=("${window[@]}" libqt6sql6-sqlite)
tests=(
  "${designer[@]}" "${window[@]}"
  python3-openpyxl python3-asyncssh openssh-client openssh-server python3-openssl python3-cryptography
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  # an FTP server without checksum commands, started by its test with its own configuration
  # (pure-ftpd cannot be installed beside it: both packages conflict as ftp-server)
  vsftpd
  openbox xdotool x11-utils zip p7zip-full libarchive-tools poppler-utils
  # the readers that judge the compressed FITS frames: funpack, fitsverify and astropy
  libcfitsio-bin fitsverify python3-astropy python3-numpy
  # the package test: building, unpacking and checking the .deb files, verifying the units
  dpkg-dev make file lintian systemd
)
bench=(
  "${designer[@]}" python3-openpyxl python3-asyncssh openssh-client python3-openssl
  python3-cryptography python3-xlsxwriter libqt6sql6-sqlite zip pigz curl time p7zip-full make
  libarchive-tools openssh-server lftp hyperfine
  # fpack beside the archive's own FITS compression, and the benchmark's frames (numpy)
  libcfitsio-bin python3-numpy
)
package=("${designer[@]}" "${manual[@]}" dpkg-dev file lintian)
# A clean Debian 12 to install the development package into.
release=(debootstrap)

for group in "$@"; do
  case $group in
    tests) packages+=("${tests[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    package) packages+=("${package[@]}") ;;
    manual) packages+=("${manual[@]}") ;;
    window) packages+=("${window[@]}") ;;
    gallery) packages+=("${gallery[@]}") ;;
    release) packages+=("${release[@]}") ;;
    *) echo "setup.sh: unknown group \"$group\" (tests, bench, package, manual, window, gallery, release)" >&2
       exit 64 ;;
  esac
done

missing=()
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
