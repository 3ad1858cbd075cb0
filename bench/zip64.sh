#!/usr/bin/env bash
# A night over 4 GiB, packed for real: one frame larger than 4 GiB (random, so it is stored
# and the archive itself passes 4 GiB) followed by frames that lie beyond 4 GiB in the archive,
# about 5 GiB in all. With Zip64 allowed it must pack and pass `unzip -t` and `7z t`; without
# it the packer must refuse with the message that names the setting and the switch. Too slow
# and too large for the default test run; needs about 2 x 5 GiB free in $TMPDIR.
#
#   bench/zip64.sh            (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   BIG_MIB=4400 SMALL=8 SMALL_MIB=96 bench/zip64.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
big_mib=${BIG_MIB:-4400}     # more than 4 GiB (4096 MiB)
small=${SMALL:-8}
small_mib=${SMALL_MIB:-96}

for tool in unzip 7z; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh bench installs it)"; exit 1; }
done

echo "== building zipbench in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
cmake --build "$build" --target zipbench -j2 >/dev/null
zipbench=$build/bench/zipbench

work=$(mktemp -d "${TMPDIR:-/tmp}/nebulift-zip64.XXXXXX")
cleanup() { rm -rf "$work"; }
trap cleanup EXIT
night=$work/night
mkdir "$night"

need_kib=$(( (big_mib + small * small_mib) * 1024 * 2 + 1024 * 1024 ))
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "not enough room in $work: $((free_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed"
  exit 1
fi

start=$(date +%s.%N)
elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

echo "== generating the night: 1 x $big_mib MiB random, $small x $small_mib MiB"
t=$(date +%s.%N)
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$night/A_big.fit"
for i in $(seq 1 "$small"); do
  # Half zeros (a sparse hole), half text: Deflate shrinks these frames.
  f=$night/B_$(printf %03d "$i").fit
  truncate -s "$((small_mib * 512 * 1024))" "$f"
  { yes "SIMPLE  = T / frame $i of the night" || true; } | head -c "$((small_mib * 512 * 1024))" >>"$f"
done
echo "   $(elapsed "$t") s"
files=("$night"/*.fit)
input_bytes=$(du -cb --apparent-size "${files[@]}" | tail -1 | cut -f1)

echo "== without Zip64: must be refused"
t=$(date +%s.%N)
if out=$(NEBULIFT_ZIP64=0 "$zipbench" pack "$work/off.zip" "${files[@]}" 2>&1); then
  echo "FAIL: packed without Zip64: $out"; exit 1
fi
echo "   $out"
grep -q 'AllowZip64 setting or --zip64 lifts it' <<<"$out" || { echo "FAIL: message"; exit 1; }
[ ! -e "$work/off.zip" ] || { echo "FAIL: refused archive left behind"; exit 1; }
echo "   refused in $(elapsed "$t") s"

echo "== with Zip64"
out=$(NEBULIFT_ZIP64=1 "$zipbench" pack "$work/night.zip" "${files[@]}")
pack_s=$(awk '{ print $2 }' <<<"$out")
archive_bytes=$(stat -c %s "$work/night.zip")
echo "   input $input_bytes bytes, archive $archive_bytes bytes, packed in $pack_s s"
[ "$archive_bytes" -gt 4294967295 ] || { echo "FAIL: archive not beyond 4 GiB"; exit 1; }

for reader in "unzip -tq" "7z t"; do
  t=$(date +%s.%N)
  if ! log=$($reader "$work/night.zip" 2>&1); then
    echo "FAIL: $reader"; echo "$log" | tail -20; exit 1
  fi
  echo "   $reader: OK in $(elapsed "$t") s"
done
names=$(unzip -Z1 "$work/night.zip" | wc -l)
[ "$names" -eq "${#files[@]}" ] || { echo "FAIL: $names entries, ${#files[@]} files"; exit 1; }

echo "== all passed in $(elapsed "$start") s"
