#!/usr/bin/env bash
# Configures and builds Nebulift into build/ (or $NEBULIFT_BUILD_DIR).
#
#   scripts/build.sh [-DOPTION=VALUE]... [TARGET]...
#
# Options go to the configuration, targets to the build (all of them when none is named).
# Every entry script builds into the same folder with the same flags, so nothing is compiled
# twice: the demo's objects are the ones the tests link later. They build Release, without
# debug information, which costs about an eighth less compiler time than RelWithDebInfo; to
# step through the code, set NEBULIFT_BUILD_TYPE=RelWithDebInfo (or Debug) for every script.
# A new folder is built by Ninja, which schedules the whole build as one graph and keeps both
# cores busy across the libraries; a folder made earlier keeps the generator it was made with.
# The libraries compile in batches (unity build): about a quarter less compiler time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEBULIFT_BUILD_DIR:-$root/build}
options=()
targets=()
for argument in "$@"; do
  case $argument in
    -D*) options+=("$argument") ;;
    *) targets+=(--target "$argument") ;;
  esac
done
generator=()
[ -e "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" ${generator[@]+"${generator[@]}"} \
  -DCMAKE_BUILD_TYPE="${NEBULIFT_BUILD_TYPE:-Release}" -DNEBULIFT_UNITY_BUILD=ON \
  ${options[@]+"${options[@]}"}
cmake --build "$build" --parallel "$(nproc)" ${targets[@]+"${targets[@]}"}
