#!/usr/bin/env bash
# Configures and builds Nebulift into build/ (or $NEBULIFT_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEBULIFT_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=${NEBULIFT_BUILD_TYPE:-RelWithDebInfo}
cmake --build "$build" --parallel "$(nproc)"
