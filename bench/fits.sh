#!/usr/bin/env bash
# FITS compression against Deflate and against the field's own fpack, on a synthetic night of
# 16-bit CCD frames at three noise levels (bench/fitsnight.py: sky and read noise, stars, hot
# pixels) and on the real FITS images Debian's packages carry (astropy's test data). For each
# set: the archive packed with the option off and on in the same run, fpack alone and fpack +
# `zip -0`: bytes, time and peak memory, and the noise limit of lossless compression (from the
# measured noise of each frame's background). Then the seconds the option saves on a 10 GB
# night at 10 Mbit/s.
#
#   bench/fits.sh                (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   FRAMES=8 SIZE=3000 bench/fits.sh
#
# Targets: on 16-bit CCD frames at most 0.70 of Deflate's bytes, within 2 % of fpack's and
# within 1.3 times the noise limit; peak memory under 100 MB.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
frames=${FRAMES:-4}
size=${SIZE:-2048}
python=/usr/bin/python3

for tool in fpack zip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh bench installs it)"; exit 1; }
done

echo "== building zipbench in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
cmake --build "$build" --target zipbench -j2 >/dev/null
zipbench=$build/bench/zipbench

work=$(mktemp -d "${TMPDIR:-/tmp}/nebulift-fits.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

echo "== the night: $frames frames of ${size}x$size at each noise level"
night=$work/night
"$python" "$root/bench/fitsnight.py" make "$night" "$frames" "$size"
real=$work/real
mkdir "$real"
# Real images from Debian's packages: astropy's test data holds a few survey and HST frames.
while IFS= read -r -d '' f; do
  cp "$f" "$real/$(basename "$f")"
done < <(find /usr/lib/python3/dist-packages/astropy -name '*.fits' -size +40k -print0 2>/dev/null)

note_load "the times below are longer than on an idle machine."

# measure <label> <command...>: runs it under GNU time; sets seconds and peak_kb.
measure() {
  local out=$work/time.out
  shift
  /usr/bin/time -f "%e %M" -o "$out" "$@" >/dev/null 2>"$work/stderr" ||
    { echo "failed: $*"; cat "$work/stderr"; exit 1; }
  read -r seconds peak_kb <"$out"
}

bytes_of() { du -cb --apparent-size "$@" | tail -1 | cut -f1; }

# report <set name> <files...>
report() {
  local name=$1
  shift
  local files=("$@") input
  input=$(bytes_of "${files[@]}")
  measure off "$zipbench" pack "$work/off.zip" "${files[@]}"
  local off_s=$seconds off_kb=$peak_kb off_b
  off_b=$(stat -c %s "$work/off.zip")
  NEBULIFT_FITS=1 measure on "$zipbench" pack "$work/on.zip" "${files[@]}"
  local on_s=$seconds on_kb=$peak_kb on_b
  on_b=$(stat -c %s "$work/on.zip")
  grep -c "lossless, verified" "$work/stderr" >"$work/verified" || true
  rm -rf "$work/fz" && mkdir "$work/fz"
  measure fpack bash -c 'for f in "$@"; do fpack -S "$f" >"'"$work/fz"'/$(basename "$f").fz"; done' _ "${files[@]}"
  local fp_s=$seconds fp_kb=$peak_kb fp_b
  fp_b=$(bytes_of "$work/fz"/*.fz)
  rm -f "$work/fz.zip"
  measure zip zip -0 -q -j "$work/fz.zip" "$work/fz"/*.fz
  local fz_s fz_b
  fz_s=$(awk -v a="$fp_s" -v b="$seconds" 'BEGIN { printf "%.2f", a + b }')
  fz_b=$(stat -c %s "$work/fz.zip")
  local limit
  limit=$("$python" "$root/bench/fitsnight.py" limit "${files[@]}" | awk '{ s += $4 } END { print s }')
  echo
  echo "== $name: ${#files[@]} files, $input bytes ($(cat "$work/verified") compressed and verified)"
  printf '%-22s %12s %8s %8s %9s\n' "" bytes "of input" seconds "peak MB"
  row() { awk -v n="$1" -v b="$2" -v i="$input" -v s="$3" -v k="$4" \
    'BEGIN { printf "%-22s %12d %7.1f%% %8.2f %9s\n", n, b, 100 * b / i, s, k == "" ? "" : sprintf("%.0f", k / 1024) }'; }
  row "option off (Deflate)" "$off_b" "$off_s" "$off_kb"
  row "option on (.fz)" "$on_b" "$on_s" "$on_kb"
  row "fpack" "$fp_b" "$fp_s" "$fp_kb"
  row "fpack + zip -0" "$fz_b" "$fz_s" ""
  row "noise limit" "$limit" 0 ""
  awk -v on="$on_b" -v off="$off_b" -v fp="$fz_b" -v l="$limit" 'BEGIN {
    printf "on / off %.3f (target <= 0.70), on / (fpack + zip -0) %.4f (target <= 1.02), on / noise limit %.2f (target <= 1.3)\n",
      on / off, on / fp, on / l
    printf "seconds saved per 10 GB night at 10 Mbit/s: %.0f\n", (1 - on / off) * 10e9 * 8 / 10e6 }'
}

for level in dark suburban moon; do
  report "16-bit frames, $level sky" "$night/${level}"_*.fit
done
report "the whole synthetic night" "$night"/*.fit
if compgen -G "$real/*.fits" >/dev/null; then
  report "real FITS files from Debian (astropy's test data)" "$real"/*.fits
fi
