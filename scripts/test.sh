#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. Arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" tests
# The benchmarks build into a folder of their own (bench/*.sh), with Release flags.
"$root/scripts/build.sh" -DNEBULIFT_BUILD_TESTS=ON -DNEBULIFT_BUILD_BENCH=OFF \
  -DNEBULIFT_BUILD_DESIGNER=ON -DNEBULIFT_BUILD_MANUAL=ON -DNEBULIFT_PRECOMPILE_QT=ON
build=${NEBULIFT_BUILD_DIR:-$root/build}
cd "$build"
# Two programs per core: most of a test's time is spent waiting on its servers and limits, not
# computing (on 2 cores, four at a time kept the processors about three-quarters busy).
ctest --output-on-failure --parallel "$(( $(nproc) * 2 ))" "$@"
