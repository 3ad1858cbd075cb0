#!/usr/bin/env bash
# Installs what is missing, builds, and makes the two Debian packages in build/packages/:
#   nebulift_<version>_<arch>.deb                  the program
#   libnebulift-controls-dev_<version>_<arch>.deb  the control library for developers
# then has lintian check them. Install with: sudo apt install ./build/packages/nebulift_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" package
"$root/scripts/build.sh" -DNEBULIFT_BUILD_TESTS=OFF -DNEBULIFT_BUILD_BENCH=OFF \
  -DNEBULIFT_BUILD_DESIGNER=ON -DNEBULIFT_BUILD_MANUAL=ON -DNEBULIFT_PRECOMPILE_QT=ON
build=${NEBULIFT_BUILD_DIR:-$root/build}
out=$build/packages
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out")
rm -rf "$out/_CPack_Packages"
lintian --fail-on error,warning "$out"/*.deb
ls -l "$out"/*.deb
