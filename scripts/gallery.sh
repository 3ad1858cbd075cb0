#!/usr/bin/env bash
# Installs what is missing, builds, and starts the control library's gallery (under Xvfb when
# there is no display). Arguments go to the gallery: an SQLite file to use instead of the sample.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" gallery
"$root/scripts/build.sh" nebulift-gallery
build=${NEBULIFT_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$build/bin/nebulift-gallery" "$@"
fi
exec "$build/bin/nebulift-gallery" "$@"
