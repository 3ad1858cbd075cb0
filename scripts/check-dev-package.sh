#!/usr/bin/env bash
# Before a release: shows that the development package is enough to build a project of one's
# own on a Debian 12 that never saw this source tree. Makes a minimal Debian 12 with
# debootstrap in a temporary folder, installs libnebulift-controls-dev there with apt (which
# brings every package it depends on, and nothing else), then configures, builds and runs
# the outside project of the package test (tests/packaging/outside: it sets no C++ standard
# and links both libraries) inside that system.
#
#   sudo scripts/check-dev-package.sh [PACKAGES_DIR]
#
# PACKAGES_DIR holds the .deb files scripts/package.sh made (build/packages by default).
# Needs root (debootstrap, chroot) and the network; takes some minutes, so it is not part of
# the test suite. NEBULIFT_DEBIAN_MIRROR chooses the mirror (debootstrap's own by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
packages=${1:-${NEBULIFT_BUILD_DIR:-$root/build}/packages}

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run it as root: debootstrap and chroot need it"
command -v debootstrap >/dev/null ||
  fail "debootstrap is missing (Debian package debootstrap; scripts/setup.sh release installs it)"
shopt -s nullglob
debs=("$packages"/libnebulift-controls-dev_*.deb)
[ "${#debs[@]}" -eq 1 ] ||
  fail "no single libnebulift-controls-dev_*.deb in $packages (make it with scripts/package.sh)"

system=$(mktemp -d /var/tmp/nebulift-clean.XXXXXX)
finish() {
  for mount in dev/pts dev proc sys; do
    if mountpoint -q "$system/$mount"; then umount -l "$system/$mount"; fi
  done
  rm -rf --one-file-system "$system"
}
trap finish EXIT

echo "== a minimal Debian 12 in $system"
debootstrap --variant=minbase bookworm "$system" ${NEBULIFT_DEBIAN_MIRROR:+"$NEBULIFT_DEBIAN_MIRROR"} \
  >"$system.log" 2>&1 || { tail -20 "$system.log"; fail "debootstrap"; }
rm -f "$system.log"
mount -t proc proc "$system/proc"
mount -t sysfs sys "$system/sys"
mount --bind /dev "$system/dev"
mount --bind /dev/pts "$system/dev/pts"
in_system() { chroot "$system" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== the development package with what it depends on"
cp "${debs[0]}" "$system/tmp/"
in_system apt-get update -q
# cmake and the compiler are the outside project's own tools; the SQLite driver is what its
# form opens at run time. Everything the libraries need comes from the package's Depends.
in_system apt-get install -y -q --no-install-recommends cmake make g++ libqt6sql6-sqlite \
  "/tmp/$(basename "${debs[0]}")"

echo "== the outside project"
cp -r "$root/tests/packaging/outside" "$system/tmp/outside"
in_system cmake -S /tmp/outside -B /tmp/outside-build || fail "configuring the outside project"
in_system cmake --build /tmp/outside-build || fail "building the outside project"
in_system env QT_QPA_PLATFORM=offscreen /tmp/outside-build/outside_form ||
  fail "the outside form's TMyEdit or TMyDBEdit"
echo "PASS: the development package builds an outside project on a clean Debian 12"
