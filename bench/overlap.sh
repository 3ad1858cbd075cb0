#!/usr/bin/env bash
# The full overlap check: two real unattended runs started together on one folder, 100
# rounds (ROUNDS=n for another count), each night ending as one whole archive under its final
# name. The test run by CTest does a few rounds; this runs the same test with many.
#
#   bench/overlap.sh            (build folder: build, or $NEBULIFT_BENCH_DIR)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEBULIFT_BENCH_DIR:-$root/build}
cmake --build "$build" --target tst_unattended nebulift -j2 >/dev/null
cd "$build"
NEBULIFT_OVERLAP_ROUNDS=${ROUNDS:-100} ctest -R '^tst_unattended$' --output-on-failure \
  --timeout 3600 -V 2>&1 | grep -E 'overlapped rounds|PASS|FAIL|Totals' | grep -E 'overlapped|FAIL|Totals'
