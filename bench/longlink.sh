#!/usr/bin/env bash
# Long-link benchmark: one archive (a 64 MiB file of random content, stored) uploaded over
# emulated long links by the program's upload module and by OpenSSH's sftp, curl -T and lftp,
# to real servers on loopback: OpenSSH's sshd (started here with its own configuration, host
# key and a key of the current user) and the project's pyftpdlib server for FTP and FTPS.
# Each link is bench/relay.py between the clients and the servers: every byte is delivered
# half a round trip later, at a capped rate, and FTP's passive data ports are relayed too.
#
#   bench/longlink.sh                 (build folder: build-bench, or $NEBULIFT_BENCH_DIR,
#                                      which may be another branch's build)
#   RUNS=2 bench/longlink.sh          (best of RUNS per client and link; default 1)
#   LINKS="200:100:64" bench/longlink.sh   (round trip ms:Mbit/s:MiB; default the three below)
#   SLOW_LIMIT=90 bench/longlink.sh   (seconds before a client is given up on; default 120)
#   CLIENTS='Nebulift|curl' bench/longlink.sh  (only the clients whose label matches)
#
# Prints per link and client: seconds, the fraction of the link (bytes / rate over the
# seconds), the longest event-loop gap of ours, and for FTP/FTPS the round trips from
# connect to "Upload OK" as the relay counted them, with the commands the server received;
# for ours also how the upload was checked, with the bytes read back where the server has no
# checksum ("Nebulift FTP, no checksum": the same FTP server with its checksums switched off).
# First it shows that the relay itself is not the limit: a plain TCP stream through it.
# Needs openssh-server, openssh-client, curl, lftp, zip, python3-pyftpdlib, python3-openssl
# and python3-cryptography (scripts/setup.sh bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
runs=${RUNS:-1}
slow_limit=${SLOW_LIMIT:-120}
links=${LINKS:-"0:0:64 200:100:64 600:20:16"}
python=/usr/bin/python3
relay_py=$root/bench/relay.py
server_host=127.0.0.2 # behind the relay; the clients always go to 127.0.0.1

echo "== building the benchmark in $build"
# A folder configured already (another branch's build, say) is built as it is configured.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
    -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
fi
cmake --build "$build" --target longlinkbench -j2 >/dev/null
bench=$build/bench/longlinkbench

work=$(mktemp -d /tmp/nebulift-longlink.XXXXXX)
export QT_QPA_PLATFORM=offscreen
source "$root/bench/common.sh"
source "$root/bench/longlink-servers.sh"
trap 'stop_all; rm -rf "$work"' EXIT

note_load "the relay, the servers and the clients share the" \
  "cores with whatever else runs, so the figures scatter more"

# make_archive <MiB>: a stored archive of one file of random content; sets archive.
make_archive() {
  archive=$work/frames-$1.zip
  [ -f "$archive" ] && return
  head -c $(($1 * 1024 * 1024)) /dev/urandom >"$work/frames-$1.bin"
  (cd "$work" && zip -q -0 "$archive" "frames-$1.bin")
  rm -f "$work/frames-$1.bin"
}

# timed <command...>: runs it under the slow limit; prints the seconds, or "-" when it
# failed or was given up on.
timed() {
  local t0 rc=0
  t0=$(now)
  timeout "$slow_limit" "$@" >"$work/client.out" 2>"$work/client.err" || rc=$?
  if ((rc == 0)); then elapsed "$t0" "$(now)"; else echo "-"; fi
}

# round_trips <control port>: the relay's count for the last run: round trips on the
# control connections plus those of the data connections (each connect, and TLS's
# handshake on it), how many data connections there were, and the rate of the largest
# one's data from its first byte to its last (the line's own rate when nothing else holds
# the data back).
round_trips() {
  awk -v c="$1" '$1 == "CONN" { if ($2 == c) ctl += $3; else { data += $3; n++; if ($4 > big) { big = $4; s = $6 } } }
    END { printf "%d (control %d, %d data connection%s %d", ctl + data, ctl, n, (n == 1 ? "" : "s"), data
          if (s > 0) printf ", data at %.1f Mbit/s", big * 8 / s / 1e6
          printf ")" }' "$work/relay.stats"
}

# commands: what the FTP server received in the last run, each command once with a count.
commands() {
  awk '$1 != "CONNECT" && $1 != "TLS" && $1 != "DATA" && $1 != "HOLD" {
      c = toupper($1); if (!(c in n)) order[++k] = c; n[c]++ }
    END { for (i = 1; i <= k; i++) printf "%s%s%s", order[i], (n[order[i]] > 1 ? "x" n[order[i]] : ""), (i < k ? " " : "") }' \
    "$work/ftp.log"
}

# run_client <label> <stored file> <control port or -> <command...>: best of $runs, checked
# byte for byte against the archive; appends a row to $work/rows.
run_client() {
  local label=$1 stored=$2 control=$3
  shift 3
  [[ $label =~ ${CLIENTS:-.} ]] || return 0
  local best_secs="-" gap="-" trips="-" cmds="-" secs
  for ((i = 1; i <= runs; i++)); do
    rm -f "$stored"
    : >"$work/relay.stats"
    : >"$work/ftp.log"
    secs=$(timed "$@")
    # The relay writes a connection's line once both of its sides closed, and each side's
    # end crosses the line too: the next run must not find this one's lines.
    [ "$rtt" = 0 ] || sleep "$(awk -v r="$rtt" 'BEGIN { print r * 3 / 1000 + 0.5 }')"
    if [ "$secs" = "-" ]; then
      [ -s "$work/client.err" ] && echo "   $label: $(head -c 300 "$work/client.err")" >&2
      continue
    fi
    if ! cmp -s "$archive" "$stored"; then
      echo "$label: the stored file differs from the archive" >&2
      exit 1
    fi
    # Ours counts from the upload's start to "Upload OK", without the digest the bench
    # computes first (packing hands it over in the program).
    [ "$label" != "${label#Nebulift}" ] && read -r _ secs _ _ <"$work/client.out"
    if [ "$best_secs" = "-" ] || awk -v a="$secs" -v b="$best_secs" 'BEGIN { exit !(a < b) }'; then
      best_secs=$secs
      read -r _ _ _ gap <"$work/client.out" 2>/dev/null || gap="-"
      [ "$label" = "${label#Nebulift}" ] && gap="-"
      if [ "$control" != "-" ] && [ "$rtt" != 0 ]; then
        trips=$(round_trips "$control")
        cmds=$(commands)
      fi
      # How ours checked the upload ("verified by reading back 1.2 MB of 268.4 MB").
      how=$(sed -n 's/^verification //p' "$work/client.out")
      [ -n "$how" ] && cmds="$how${cmds:+; }${cmds#-}"
    fi
  done
  [ "$best_secs" = "-" ] && best_secs=">$slow_limit"
  printf '%s|%s|%s|%s|%s|%s\n' "$link_name" "$label" "$best_secs" "$gap" "$trips" "$cmds" >>"$work/rows"
}

echo "== the relay alone: a plain TCP stream through it"
: >"$work/relay-check"
for link in $links; do
  IFS=: read -r rtt rate _ <<<"$link"
  [ "$rtt" = 0 ] && continue
  printf '%s ms, %s Mbit/s: ' "$rtt" "$rate" | tee -a "$work/relay-check"
  "$python" "$relay_py" stream --rtt-ms "$rtt" --rate-mbit "$rate" --mib 32 | tee -a "$work/relay-check"
done

make_user_key
: >"$work/rows"
for link in $links; do
  IFS=: read -r rtt rate mib <<<"$link"
  make_archive "$mib"
  bytes=$(stat -c %s "$archive")
  if [ "$rtt" = 0 ]; then link_name="loopback, $mib MiB"; else link_name="$rtt ms, $rate Mbit/s, $mib MiB"; fi
  echo "== $link_name"
  start_servers "$rtt"
  [ "$rtt" = 0 ] || start_relay "$rtt" "$rate"
  echo "$link_name|$bytes|$rate" >>"$work/links"
  name=$(basename "$archive")

  run_client "Nebulift FTP" "$ftp_root/in/$name" "$ftp_port" \
    "$bench" 0 "127.0.0.1:$ftp_port" bench bench "$archive" in
  run_client "Nebulift FTP, no checksum" "$nocheck_root/in/$name" "$nocheck_port" \
    "$bench" 0 "127.0.0.1:$nocheck_port" bench bench "$archive" in
  run_client "curl -T ftp://" "$ftp_root/in/curl.zip" "$ftp_port" \
    curl -sS --ftp-pasv -T "$archive" "ftp://bench:bench@127.0.0.1:$ftp_port/in/curl.zip"
  run_client "lftp (FTP)" "$ftp_root/in/lftp.zip" "$ftp_port" \
    lftp -c "set ftp:ignore-pasv-address yes; set ftp:ssl-allow no; set net:max-retries 1;
             open -u bench,bench -p $ftp_port 127.0.0.1; put $archive -o in/lftp.zip"

  export SSL_CERT_FILE=$ftps_ca
  run_client "Nebulift FTPS" "$ftps_root/in/$name" "$ftps_port" \
    "$bench" 1 "127.0.0.1:$ftps_port" bench bench "$archive" in
  run_client "curl -T --ssl-reqd" "$ftps_root/in/curl.zip" "$ftps_port" \
    curl -sS --ftp-pasv --ssl-reqd --cacert "$ftps_ca" -T "$archive" \
    "ftp://bench:bench@127.0.0.1:$ftps_port/in/curl.zip"
  run_client "lftp (FTPS)" "$ftps_root/in/lftp.zip" "$ftps_port" \
    lftp -c "set ftp:ignore-pasv-address yes; set ftp:ssl-force yes; set ftp:ssl-protect-data yes;
             set ssl:ca-file $ftps_ca; set net:max-retries 1;
             open -u bench,bench -p $ftps_port 127.0.0.1; put $archive -o in/lftp.zip"
  unset SSL_CERT_FILE

  run_client "Nebulift SFTP" "$ssh_root/$name" - \
    "$bench" 3 "127.0.0.1:$ssh_port" "$USER" "" "$archive" "$ssh_root" "$user_key" "$ssh_fingerprint"
  printf 'put %s %s/sftp.zip\n' "$archive" "$ssh_root" >"$work/sftp.batch"
  run_client "OpenSSH sftp -b" "$ssh_root/sftp.zip" - \
    sftp -q -b "$work/sftp.batch" -P "$ssh_port" -i "$user_key" -o BatchMode=yes \
    -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes "$USER@127.0.0.1"
  run_client "curl -T sftp://" "$ssh_root/curl.zip" - \
    curl -sS --key "$user_key" --pubkey "$user_key.pub" --hostpubsha256 "${ssh_fingerprint#SHA256:}" \
    -T "$archive" "sftp://$USER@127.0.0.1:$ssh_port$ssh_root/curl.zip"

  stop_all
done

echo
echo "Upload of one stored archive per link; best of $runs run(s); $(nproc) cores; load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Relay alone: $(tr '\n' ';' <"$work/relay-check" | sed 's/;$//; s/;/; /g')"
awk -F'|' '
NR == FNR { bytes[$1] = $2; rate[$1] = $3; next }
{
  if ($1 != last) { printf "\n%s\n%-20s %9s %9s %8s  %s\n", $1, "client", "seconds", "of link", "gap ms", "round trips"; last = $1 }
  frac = "-"
  if (rate[$1] > 0 && $3 ~ /^[0-9.]+$/) frac = sprintf("%.2f", bytes[$1] * 8 / (rate[$1] * 1e6) / $3)
  printf "%-20s %9s %9s %8s  %s\n", $2, $3, frac, $4, $5
  if ($6 != "-") printf "%-20s %9s %9s %8s    %s\n", "", "", "", "", $6
}' "$work/links" "$work/rows"
