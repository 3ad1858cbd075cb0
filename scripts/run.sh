#!/usr/bin/env bash
# Installs what is missing, builds, and starts Nebulift (under Xvfb when there is no display).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" window
# Help > Using Nebulift... opens the manual beside the program.
"$root/scripts/build.sh" nebulift nebulift_manual
build=${NEBULIFT_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/nebulift" "$@"
fi
exec "$build/bin/nebulift" "$@"
