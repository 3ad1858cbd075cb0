#!/usr/bin/env bash
# Secure upload benchmark: one file uploaded to a loopback server over each secure protocol,
# by the program's FTP client layer and by curl -T with the same protocol, side by side on
# the same server. Prints throughput, the ratio against curl and the longest event-loop gap
# while ours uploads, against the targets (>= 0.90x of curl, gap <= 250 ms).
#
#   bench/secure.sh                (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   RUNS=5 SIZE_MIB=256 bench/secure.sh   (best of RUNS for each side; defaults 5 and 256)
#
# Each protocol is one row: a start_<kind>_server function and a measure call (see the FTPS
# rows below); a new protocol adds its own pair.
# Needs curl, python3-pyftpdlib, python3-openssl, python3-cryptography, python3-asyncssh and
# openssh-client's ssh-keygen (scripts/setup.sh bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
runs=${RUNS:-5}
size=$(( ${SIZE_MIB:-256} * 1024 * 1024 ))
python=/usr/bin/python3

echo "== building the benchmark in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
cmake --build "$build" --target securebench -j2 >/dev/null
bin=$build/bench

work=$(mktemp -d /tmp/nebulift-secure.XXXXXX)
export QT_QPA_PLATFORM=offscreen
source "$root/bench/common.sh"
trap 'stop_server; rm -rf "$work"' EXIT

note_load "the server, curl and ours share the" \
  "cores with whatever else runs, so the figures scatter more"

echo "== generating $size bytes of incompressible data (an archive of JPEG frames, say)"
head -c "$size" /dev/urandom >"$work/upload.bin"
cat "$work/upload.bin" >/dev/null

# start_ftps_server <explicit|implicit>: a TLS FTP server on a free port with a certificate
# from an authority made for this run; sets port, server_root and ca_file.
start_ftps_server() {
  server_root=$work/root-$1
  local certs=$work/certs-$1
  mkdir -p "$server_root" "$certs"
  start_server "the TLS FTP server" "$root/tests/support/ftpserver.py" --root "$server_root" \
    --user bench --password bench --port 0 --tls "$1" --certificate ca-signed --cert-dir "$certs"
  ca_file=$certs/ca.pem
}

# measure <label> <ours: command that prints "seconds S gap_ms G"> <reference: command>
#         <file ours stored> <file the reference stored>
# Alternates the two, best of $runs each; appends a row to $work/rows.
measure() {
  local label=$1 ours=$2 reference=$3 ours_file=$4 ref_file=$5
  local up_ours=() up_ref=() gaps=() secs gap t0
  for ((i = 1; i <= runs; i++)); do
    rm -f "$ours_file" "$ref_file"
    # Both sides timed from outside, process start included, the same way.
    t0=$(now)
    read -r _ secs _ gap < <(eval "$ours")
    up_ours+=("$(elapsed "$t0" "$(now)")") gaps+=("$gap")
    t0=$(now)
    eval "$reference"
    up_ref+=("$(elapsed "$t0" "$(now)")")
  done
  cmp -s "$work/upload.bin" "$ours_file" || { echo "$label: our upload differs" >&2; exit 1; }
  cmp -s "$work/upload.bin" "$ref_file" || { echo "$label: the reference upload differs" >&2; exit 1; }
  printf '%s|%s|%s|%s\n' "$label" "$(best "${up_ours[@]}")" "$(best "${up_ref[@]}")" \
    "$(printf '%s\n' "${gaps[@]}" | sort -g | tail -1)" >>"$work/rows"
}

: >"$work/rows"
for kind in explicit implicit; do
  echo "== FTP with $kind TLS"
  start_ftps_server "$kind"
  if [ "$kind" = explicit ]; then protocol=1 scheme=ftp; else protocol=2 scheme=ftps; fi
  measure "FTPS $kind vs curl --ssl-reqd" \
    "SSL_CERT_FILE=\"$ca_file\" \"$bin/securebench\" $protocol 127.0.0.1:$port bench bench \"$work/upload.bin\" ours.bin" \
    "curl -sS --ssl-reqd --cacert \"$ca_file\" -T \"$work/upload.bin\" \"$scheme://bench:bench@127.0.0.1:$port/curl.bin\"" \
    "$server_root/ours.bin" "$server_root/curl.bin"
  stop_server
done

# start_sftp_server: the asyncssh SFTP server of the tests on a free port, with a host key
# made for this run; sets port, server_root and host_fingerprint (as ssh-keygen -lf shows it).
start_sftp_server() {
  server_root=$work/root-sftp
  mkdir -p "$server_root"
  start_server "the SFTP server (python3-asyncssh)" -W ignore "$root/tests/support/sftpserver.py" \
    --root "$server_root" --user bench --password bench --host-key "$work/sftp_host_key" --port 0
  host_fingerprint=$(ssh-keygen -lf "$work/sftp_host_key.pub" | awk '{ print $2 }')
}

echo "== SFTP"
start_sftp_server
# Both sides check the server's key: ours against the fingerprint, curl against its hash.
measure "SFTP vs curl -T sftp://" \
  "\"$bin/securebench\" 3 127.0.0.1:$port bench bench \"$work/upload.bin\" ours.bin $host_fingerprint" \
  "curl -sS --hostpubsha256 \"${host_fingerprint#SHA256:}\" -T \"$work/upload.bin\" \"sftp://bench:bench@127.0.0.1:$port/~/curl.bin\"" \
  "$server_root/ours.bin" "$server_root/curl.bin"
stop_server

echo
echo "Upload: $size bytes, passive mode for FTPS, loopback; best of $runs runs each; $(nproc) cores; load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
awk -F'|' -v bytes="$size" '
function verdict(ok) { return ok ? "ok" : "MISSED" }
BEGIN {
  mb = 1000000
  printf "%-34s %10s %10s %8s %9s %8s %8s  %s\n", "upload", "ours MB/s", "ref MB/s", "ratio", "target", "gap ms", "target", ""
}
{
  ratio = $3 / $2
  printf "%-34s %10.1f %10.1f %7.2fx %9s %8.1f %8s  %s\n", $1, bytes / $2 / mb, bytes / $3 / mb,
         ratio, ">= 0.90x", $4, "<= 250", verdict(ratio >= 0.9 && $4 <= 250)
}' "$work/rows"
