#!/usr/bin/env bash
# The full overlap check: two real unattended runs started together on one folder, 100
# rounds (ROUNDS=n for another count), each night ending as one whole archive under its final
# name. The test run by CTest does a few rounds; this runs the same test function with many.
#
#   bench/overlap.sh            (build folder: build, or $NEBULIFT_BENCH_DIR)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEBULIFT_BENCH_DIR:-$root/build}
cmake --build "$build" --target tst_unattended_overlap nebulift -j2 >/dev/null
# The environment CTest gives the test.
env QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8 LANGUAGE= TZ=Europe/Rome \
  NEBULIFT_SOURCE_DIR="$root" NEBULIFT_BIN_DIR="$build/bin" \
  NEBULIFT_OVERLAP_ROUNDS="${ROUNDS:-100}" \
  "$build/tests/tst_unattended_overlap" overlappedRunsDeliverOneArchivePerNight
