#!/usr/bin/env bash
# Installs what is missing, builds, and starts Nebulift (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" window
# Help > Using Nebulift... opens the manual beside the program.
# The program and its manual only: the tests, benchmarks and Designer plugin need packages
# this script does not install (scripts/test.sh switches them on again).
"$root/scripts/build.sh" -DNEBULIFT_BUILD_TESTS=OFF -DNEBULIFT_BUILD_BENCH=OFF \
  -DNEBULIFT_BUILD_DESIGNER=OFF -DNEBULIFT_BUILD_MANUAL=ON nebulift nebulift_manual
build=${NEBULIFT_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/nebulift" "$@"
fi
exec "$build/bin/nebulift" "$@"
