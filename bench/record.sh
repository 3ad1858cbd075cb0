#!/usr/bin/env bash
# What other folders' entries in the delivery record cost a run: the same unattended run (three
# small frames to a loopback FTP server) with an empty record and with ENTRIES entries of other
# folders (100 folders of ENTRIES/100 archives each, none delivered), timed with hyperfine. The
# target is at most 1.5 times the empty record's time.
#
#   bench/record.sh            (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   ENTRIES=50000 bench/record.sh
#   NEBULIFT_BIN_DIR=build/bin bench/record.sh      (a program built already)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench >/dev/null
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
entries=${ENTRIES:-10000}
python=/usr/bin/python3

bin=${NEBULIFT_BIN_DIR:-}
if [ -z "$bin" ]; then
  echo "== building nebulift in $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
    -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
  cmake --build "$build" --target nebulift -j2 >/dev/null
  bin=$build/bin
fi
bin=$(cd "$bin" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/nebulift-record.XXXXXX")
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"
cleanup() { stop_server; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/night" "$work/server" "$work/config/nebulift" "$work/empty" "$work/full"
for i in 1 2 3; do
  head -c 200000 /dev/urandom >"$work/night/M42_000$i.fit"
done
touch -d '-1 hour' "$work/night"/*.fit

start_server "the FTP server" "$root/tests/support/ftpserver.py" --root "$work/server" \
  --user bench --password bench-password
cat >"$work/config/nebulift/HKEY_CURRENT_USER.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Nebulift]
"FtpServer"="127.0.0.1:$port"
"UserId"="bench"
"Password"="bench-password"
"HostDir"=""
"FileExt"="FIT"
"DeleteZip"=dword:00000001
"AutoRunInterval"=dword:00000032
REG
chmod 600 "$work/config/nebulift/HKEY_CURRENT_USER.reg"

# The record of a user with many other folders: written the way the program writes it.
"$python" - "$work/full/nebulift/deliveries" "$entries" <<'PY'
import hashlib, json, os, sys
directory, entries = sys.argv[1], int(sys.argv[2])
os.makedirs(directory, exist_ok=True)
per_folder = max(1, entries // 100)
for f in range(0, entries, per_folder):
    folder = "/astro/other/night-%05d" % f
    key = hashlib.sha256(folder.encode()).hexdigest()[:32]
    archives = [{"folder": folder, "name": "M31 2026-11-%02d %02d-00 (%d).zip" % (1 + n % 28, n % 24, n),
                 "size": "123456", "sha256": hashlib.sha256(b"%d" % n).hexdigest(),
                 "state": "uploading", "token": "0a1b2c3d", "parts": [],
                 "changed": "2026-12-17T02:05:00Z"}
                for n in range(per_folder)]
    with open(os.path.join(directory, "folder-%s.json" % key), "w") as out:
        json.dump({"folder": folder, "archives": archives, "held": []}, out)
PY
# Pruning runs once a day: marked as done, as on any day after the first run.
touch "$work/full/nebulift/deliveries/.pruned"

run() {
  echo "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
XDG_STATE_HOME=$work/$1 $bin/nebulift $work/night"
}
# Each run uploads and deletes its archive; the frames stay for the next one.
note_load "the times below include that load."
hyperfine --warmup 2 --runs "${RUNS:-15}" --export-json "$work/times.json" \
  --command-name "empty record" "$(run empty)" \
  --command-name "$entries entries of other folders" "$(run full)"
"$python" - "$work/times.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
empty, full = results[0]["median"], results[1]["median"]
print("ratio (%s / empty record): %.2f (target: at most 1.5)" % (results[1]["command"], full / empty))
PY
