#!/usr/bin/env bash
# Packing and upload benchmarks, measured side by side in one run on the same generated data,
# against the tools a user would reach for instead. Prints a table of figures and ratios
# against the targets.
#
#   bench/run.sh            (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   RUNS=5 bench/run.sh     (best of 5 for each timed packer; 3 by default)
#   FRAMES=4 BIG_MIB=64 RUNS=1 bench/run.sh   (a quick try of the script itself; the targets
#                                               are meant for the full sizes)
#
# Needs zip, pigz, curl, /usr/bin/time and python3-pyftpdlib (scripts/setup.sh bench installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
runs=${RUNS:-3}
frame_count=${FRAMES:-24}
big_bytes=$(( ${BIG_MIB:-2048} * 1024 * 1024 ))
python=/usr/bin/python3

echo "== building benchmarks in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
targets=(makeframes zipbench regbench)
known=$(cmake --build "$build" --target help 2>/dev/null || true)
if grep -qw ftpbench <<<"$known"; then
  targets+=(ftpbench)
fi
cmake --build "$build" --target "${targets[@]}" -j2 >/dev/null
bin=$build/bench

work=$(mktemp -d /tmp/nebulift-bench.XXXXXX)
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -m 0700 "$XDG_RUNTIME_DIR"
source "$root/bench/common.sh"
trap 'stop_server; rm -rf "$work"' EXIT

note_load "on a busy machine the parallel packers" \
  "get less than all cores and their ratios against zip -1 come out too low"
echo "== generating $frame_count frames of 2048 x 2048 16-bit FITS"
"$bin/makeframes" "$work/frames" "$frame_count"
frames=("$work"/frames/*.fit)
input_bytes=$(cat "${frames[@]}" | wc -c)
cat "${frames[@]}" >/dev/null # all packers start from the page cache

# Each packer writes its archive and flushes it to disk (ours does so itself, as the program
# asks of it), so every time covers the same work. Wall time decides; CPU time (user + system)
# is shown beside it, because on a shared machine the wall time also says how much of the
# cores the run was given.
timed() { # timed <label> <command...>: appends "wall cpu" to $work/<label>.times
  local label=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/$label.t" "$@" >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/$label.t" >>"$work/$label.times"
}
# Files that do not shrink, as JPEG and camera-raw frames barely do; and mixed data, blocks
# of frame data and of noise in turn.
echo "== generating incompressible (JPEG-like) and mixed files"
mkdir -p "$work/jpeg" "$work/mixed"
for ((i = 1; i <= frame_count / 2 + 1; i++)); do
  head -c $((6 * 1024 * 1024 + i * 4099)) /dev/urandom >"$work/jpeg/IMG_$(printf %04d "$i").JPG"
done
for ((i = 1; i <= 4; i++)); do
  for ((b = 0; b < 8; b++)); do
    if ((b % 2)); then head -c 1048576 /dev/urandom; else head -c 1048576 "${frames[$(((i + b) % ${#frames[@]}))]}"; fi
  done >"$work/mixed/mixed_$i.fit"
done
jpegs=("$work"/jpeg/*.JPG)
mixed=("$work"/mixed/*.fit)
jpeg_bytes=$(cat "${jpegs[@]}" | wc -c)
cat "${jpegs[@]}" "${mixed[@]}" >/dev/null

for ((i = 1; i <= runs; i++)); do
  echo "== packing, run $i of $runs"
  rm -f "$work/ours.zip" "$work/zlib.zip" "$work/zip.zip" "$work/pigz.gz" "$work/jours.zip" "$work/jzip.zip" \
    "$work/nodigest.zip"
  timed ours "$bin/zipbench" pack "$work/ours.zip" "${frames[@]}"
  # The same packing without the archive's digest, which the upload's check needs: what the
  # digest costs.
  timed nodigest env NEBULIFT_DIGEST=off "$bin/zipbench" pack "$work/nodigest.zip" "${frames[@]}"
  timed zlib env NEBULIFT_ENGINE=zlib "$bin/zipbench" pack "$work/zlib.zip" "${frames[@]}"
  timed zip sh -c 'cd "$1/frames" && zip -1 -q "$1/zip.zip" ./*.fit && sync "$1/zip.zip"' sh "$work"
  timed pigz sh -c 'pigz -1 -p 2 -c "$@" >"$0/pigz.gz" && sync "$0/pigz.gz"' "$work" "${frames[@]}"
  timed jours "$bin/zipbench" pack "$work/jours.zip" "${jpegs[@]}"
  timed jzip sh -c 'cd "$1/jpeg" && zip -1 -q "$1/jzip.zip" ./*.JPG && sync "$1/jzip.zip"' sh "$work"
done
# best wall time of a packer, and the CPU time of that run
pick() { sort -g "$work/$1.times" | head -1; }
read -r ours_t ours_cpu < <(pick ours)
read -r zlib_t _ < <(pick zlib)
read -r nodigest_t nodigest_cpu < <(pick nodigest)
read -r zip_t zip_cpu < <(pick zip)
read -r pigz_t pigz_cpu < <(pick pigz)
read -r jours_t _ < <(pick jours)
read -r jzip_t _ < <(pick jzip)
ours_size=$(stat -c %s "$work/ours.zip")
zlib_size=$(stat -c %s "$work/zlib.zip")
zip_size=$(stat -c %s "$work/zip.zip")
jours_size=$(stat -c %s "$work/jours.zip")
unzip -tq "$work/ours.zip" >/dev/null
unzip -tq "$work/zlib.zip" >/dev/null
cmp -s "$work/ours.zip" "$work/nodigest.zip" || { echo "packing without the digest changed the archive" >&2; exit 1; }
unzip -tq "$work/jours.zip" >/dev/null

echo "== mixed data against zlib level 1"
"$bin/zipbench" pack "$work/mixed.zip" "${mixed[@]}" >/dev/null
unzip -tq "$work/mixed.zip" >/dev/null
mixed_size=$(stat -c %s "$work/mixed.zip")
mixed_zlib=$("$python" -c '
import sys, zlib
total = 0
for path in sys.argv[1:]:
    c = zlib.compressobj(1, zlib.DEFLATED, -15)
    data = open(path, "rb").read()
    total += len(c.compress(data) + c.flush())
print(total)' "${mixed[@]}")

# The disk is now the limit: writing the archive's bytes and flushing them, alone.
echo "== the disk's share: writing and flushing the archive's bytes alone"
disk_runs=()
for ((i = 1; i <= runs; i++)); do
  rm -f "$work/disk.bin"
  t0=$(now)
  dd if="$work/ours.zip" of="$work/disk.bin" bs=1M conv=fsync status=none
  disk_runs+=("$(elapsed "$t0" "$(now)")")
done
disk_t=$(best "${disk_runs[@]}")
rm -f "$work/disk.bin"

echo "== the archive's digest alone (hashed aside while packing)"
read -r _ digest_t _ qt_digest_t < <("$bin/zipbench" digest "$work/ours.zip")

echo "== event-loop gap while packing"
gap_pack=$("$bin/zipbench" gap "$work/gap.zip" "${frames[@]}" | awk '{ print $2 }')
rm -f "$work/gap.zip"

echo "== peak memory while packing one 2 GiB file"
"$bin/makeframes" --noise "$work/big.fit" "$big_bytes"
peak_kb=$(/usr/bin/time -f '%M' "$bin/zipbench" pack "$work/big.zip" "$work/big.fit" 2>&1 >/dev/null | tail -1)
big_ok=$(unzip -tq "$work/big.zip" >/dev/null && echo yes || echo NO)
rm -f "$work/big.fit" "$work/big.zip"

# ftpbench prints "seconds <s> gap_ms <ms>" and then "stored <s> checked <s>": when the store
# ended and when the check's result was shown (after the content check, the sizes and the
# rename). Appends "seconds stored checked gap" to $work/<label>.up.
upload_once() { # upload_once <label>
  "$bin/ftpbench" "127.0.0.1:$port" bench bench "$work" in ours.zip |
    awk '{ for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
         END { print v["seconds"], v["stored"], v["checked"], v["gap_ms"] }' >>"$work/$1.up"
}
curl_once() { # curl_once <label> [<curl arguments>...]: appends curl's wall time to $work/<label>.up
  local label=$1 t0
  shift
  rm -f "$work/ftp/in/curl.zip"
  t0=$(now)
  curl -sS --ftp-port - -T "$work/curl.zip" "ftp://bench:bench@127.0.0.1:$port/in/" "$@" >/dev/null
  elapsed "$t0" "$(now)" >>"$work/$label.up"
  echo >>"$work/$label.up"
}
column_best() { awk -v c="$2" '{ print $c }' "$work/$1.up" | sort -g | head -1; }
# The time from the store's end to the check's result: the server's content check (where it
# has one), its sizes and the rename.
after_store_best() { awk '{ printf "%.3f\n", $3 - $2 }' "$work/$1.up" | sort -g | head -1; }

upload_ours=
if [ -x "$bin/ftpbench" ]; then
  cp "$work/ours.zip" "$work/curl.zip"
  mkdir -p "$work/ftp/in"
  # A loopback upload of the archive takes a fraction of a second: more runs steady the best.
  # The program checks every upload with the server's strongest check; the server offering
  # SHA-256 (HASH) here reads and hashes the whole archive for it, which on loopback costs
  # about as much as the transfer. So the upload proper is measured on a server that offers
  # no checksum (checked by size: the same commands but the hash), and the verified upload
  # against curl -T followed by the same HASH through curl.
  echo "== upload to a loopback FTP server without checksums (the upload proper)"
  start_server "the FTP server (python3-pyftpdlib)" "$root/tests/support/ftpserver.py" \
    --root "$work/ftp" --user bench --password bench --port 0 --fault checksums:none
  for ((i = 1; i <= runs + 4; i++)); do
    rm -f "$work/ftp/in/ours.zip"
    upload_once plain
    curl_once curl
  done
  stop_server

  echo "== upload to a loopback FTP server with SHA-256 (HASH), verified"
  start_server "the FTP server (python3-pyftpdlib)" "$root/tests/support/ftpserver.py" \
    --root "$work/ftp" --user bench --password bench --port 0
  for ((i = 1; i <= runs + 4; i++)); do
    rm -f "$work/ftp/in/ours.zip"
    upload_once verified
    curl_once curlhash -Q "-HASH curl.zip"
  done
  cmp -s "$work/ours.zip" "$work/ftp/in/ours.zip" || { echo "uploaded archive differs" >&2; exit 1; }
  stop_server

  upload_ours=$(column_best plain 1)
  upload_curl=$(column_best curl 1)
  upload_verified=$(column_best verified 1)
  upload_curl_hash=$(column_best curlhash 1)
  stored_plain=$(column_best plain 2)
  stored_verified=$(column_best verified 2)
  check_plain=$(after_store_best plain)
  check_verified=$(after_store_best verified)
  gap_upload=$(cat "$work/plain.up" "$work/verified.up" | awk '{ print $4 }' | sort -g | tail -1)
fi

echo
echo "Input: ${#frames[@]} frames, $input_bytes bytes; best of $runs runs (uploads: $((runs + 4))); $(nproc) cores; load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Engine: $("$bin/zipbench" pack "$work/engine.zip" "${mixed[0]}" | awk '{ print $6 }') (zlib engine shown beside it)"
awk -v in_b="$input_bytes" -v ot="$ours_t" -v zt="$zip_t" -v pt="$pigz_t" \
    -v os="$ours_size" -v zs="$zip_size" -v gp="$gap_pack" -v pk="$peak_kb" -v bok="$big_ok" \
    -v lt="$zlib_t" -v ls="$zlib_size" -v jb="$jpeg_bytes" -v jot="$jours_t" -v jzt="$jzip_t" -v jos="$jours_size" \
    -v ms="$mixed_size" -v mz="$mixed_zlib" -v dt="$disk_t" -v gt="$digest_t" -v qt="$qt_digest_t" \
    -v oc="$ours_cpu" -v zc="$zip_cpu" -v pc="$pigz_cpu" -v nt="$nodigest_t" -v nc="$nodigest_cpu" \
    -v uo="$upload_ours" -v uc="$upload_curl" -v uv="${upload_verified:-}" -v uh="${upload_curl_hash:-}" \
    -v sp="${stored_plain:-}" -v sv="${stored_verified:-}" -v cp="${check_plain:-}" -v cv="${check_verified:-}" \
    -v gu="${gap_upload:-}" -v ub="$ours_size" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
function row(what, ours, other, ratio, target, ok) {
  printf "%-38s %14s %16s %9s %10s  %s\n", what, ours, other, ratio, target, verdict(ok)
}
BEGIN {
  mb = 1000000
  printf "%-38s %14s %16s %9s %10s  %s\n", "measure", "ours", "reference", "ratio", "target", ""
  row("packing MB/s vs zip -1", sprintf("%.1f", in_b / ot / mb), sprintf("%.1f", in_b / zt / mb),
      sprintf("%.2fx", zt / ot), ">= 6.00x", zt / ot >= 6.0)
  row("packing MB/s vs pigz -1 -p 2", sprintf("%.1f", in_b / ot / mb), sprintf("%.1f", in_b / pt / mb),
      sprintf("%.2fx", pt / ot), ">= 3.00x", pt / ot >= 3.0)
  printf "%-38s %14s %16s %9s\n", "  (zlib engine: MB/s, vs zip -1)", sprintf("%.1f", in_b / lt / mb), "-", sprintf("%.2fx", zt / lt)
  printf "%-38s %14s %16s\n", "  (CPU seconds: ours, zip -1 / pigz)", oc, zc " / " pc
  printf "%-38s %14s %16s %9s\n", "  (digest off: MB/s, vs zip -1 / pigz)", sprintf("%.1f", in_b / nt / mb),
         sprintf("CPU %.3f s", nc), sprintf("%.2f/%.2fx", zt / nt, pt / nt)
  printf "%-38s %14.2f %16s\n", "  (cores ours was given: CPU / wall)", oc / ot, sprintf("%.2f / %.2f", zc / zt, pc / pt)
  row("archive bytes vs zip -1", os, zs, sprintf("%.4f", os / zs), "<= 0.98", os / zs <= 0.98)
  printf "%-38s %14s %16s %9s\n", "  (zlib engine: bytes, vs zip -1)", ls, "-", sprintf("%.4f", ls / zs)
  printf "%-38s %14s %16s %9s\n", "  (disk share: write+flush alone, s)", dt, sprintf("of %.3f s", ot), sprintf("%.0f%%", 100 * dt / ot)
  printf "%-38s %14s %16s %9s\n", "  (digest alone, s; QCryptographicHash)", gt, sprintf("%s; of %.3f s", qt, ot), sprintf("%.0f%%", 100 * gt / ot)
  row("JPEG-like: packing vs zip -1", sprintf("%.1f", jb / jot / mb), sprintf("%.1f", jb / jzt / mb),
      sprintf("%.2fx", jzt / jot), ">= 1.50x", jzt / jot >= 1.5)
  row("JPEG-like: archive bytes vs input", jos, jb, sprintf("%.5f", jos / jb), "<= 1.0001", jos / jb <= 1.0001)
  row("mixed: archive bytes vs zlib -1", ms, mz, sprintf("%.4f", ms / mz), "<= 1.04", ms / mz <= 1.04)
  row("peak memory MB, one 2 GiB file", sprintf("%.1f", pk / 1024), "-", "-", "< 100", pk / 1024 < 100 && bok == "yes")
  row("longest event-loop gap ms, packing", gp, "-", "-", "<= 250", gp <= 250)
  if (uo != "") {
    row("upload MB/s vs curl -T", sprintf("%.1f", ub / uo / mb), sprintf("%.1f", ub / uc / mb),
        sprintf("%.2fx", uc / uo), ">= 0.95x", uc / uo >= 0.95)
    printf "%-38s %14s %16s\n", "  (store ended at s; sizes, rename +s)", sp, sprintf("+%.3f", cp)
    row("verified upload vs curl -T -Q HASH", sprintf("%.1f", ub / uv / mb), sprintf("%.1f", ub / uh / mb),
        sprintf("%.2fx", uh / uv), ">= 0.95x", uh / uv >= 0.95)
    printf "%-38s %14s %16s %9s\n", "  (verification adds, s: server SHA-256)", sprintf("%.3f", cv - cp),
           sprintf("of %.3f s", uv), sprintf("%.0f%%", 100 * (cv - cp) / uv)
    printf "%-38s %14s %16s\n", "  (store ended at s; check, rename +s)", sv, sprintf("+%.3f", cv)
    row("pack + upload s vs zip -1 && curl -T", sprintf("%.3f", ot + uv), sprintf("%.3f", zt + uc),
        sprintf("%.2fx", (ot + uv) / (zt + uc)), "<= 0.30x", (ot + uv) / (zt + uc) <= 0.30)
    row("longest event-loop gap ms, upload", gu, "-", "-", "<= 250", gu <= 250)
  } else {
    printf "%-38s %s\n", "upload vs curl -T", "not measured: ftp/DMFtpData (TDMFtp) is not built yet"
  }
}'

echo
echo "== reading a settings file of 10,000 values (ours vs QSettings on an INI file)"
"$bin/regbench" 10000
