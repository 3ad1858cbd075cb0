#!/usr/bin/env bash
# Installs what is missing, builds, and starts the control library's gallery (under Xvfb when
# there is no display). Arguments go to the gallery: an SQLite file to use instead of the sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" gallery
# The gallery only: the tests, benchmarks, manual and Designer plugin need packages this
# script does not install (scripts/test.sh switches them on again).
"$root/scripts/build.sh" -DNEBULIFT_BUILD_TESTS=OFF -DNEBULIFT_BUILD_BENCH=OFF \
  -DNEBULIFT_BUILD_DESIGNER=OFF -DNEBULIFT_BUILD_MANUAL=OFF nebulift-gallery
build=${NEBULIFT_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/nebulift-gallery" "$@"
fi
exec "$build/bin/nebulift-gallery" "$@"
