#!/usr/bin/env bash
# Runs Nebulift's main job end to end on a built-in example, without touching your own
# settings: a handful of generated FITS frames, a loopback FTP server, and one unattended run
# of the real program, then shows what the server received.
#
#   scripts/demo.sh             install what is missing, build, run the example
#   scripts/demo.sh --window    the same, then open the window on the example's folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${NEBULIFT_BUILD_DIR:-$root/build}

# The time of each phase, printed at the end: a slow first run should say where it went.
phases=()
phase_start=$SECONDS
phase_done() {
  phases+=("$(printf '%-32s %4d s' "$1" $((SECONDS - phase_start)))")
  phase_start=$SECONDS
}
work=
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$work" ] && rm -rf "$work"
  if ((${#phases[@]})); then
    echo "== Time taken"
    printf '%s\n' "${phases[@]}"
  fi
}
trap cleanup EXIT

# The window's manual is made with screenshots of the program, on an X server of its own.
manual=OFF
if [ "${1:-}" = "--window" ]; then
  manual=ON
  "$root/scripts/setup.sh" window
else
  "$root/scripts/setup.sh"
fi
phase_done "installing packages"
# Only what the demo runs: the program (and its manual for the window). The tests, the
# benchmarks, the gallery and the Designer plugin come with scripts/test.sh, into the same
# build folder, so nothing built here is built again there.
targets=(nebulift)
[ "${1:-}" = "--window" ] && targets+=(nebulift_manual)
"$root/scripts/build.sh" -DNEBULIFT_BUILD_TESTS=OFF -DNEBULIFT_BUILD_BENCH=OFF \
  -DNEBULIFT_BUILD_DESIGNER=OFF -DNEBULIFT_BUILD_MANUAL=$manual -DNEBULIFT_PRECOMPILE_QT=ON \
  "${targets[@]}"
phase_done "configuring and building"

work=$(mktemp -d)

images="$work/M42"
mkdir -p "$images" "$work/server" "$work/config/nebulift" "$work/data"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"

echo "== Generating sample frames in $images"
/usr/bin/python3 - "$images" <<'PY'
import math, os, random, struct, sys, time
folder = sys.argv[1]
width = height = 512
def card(text):
    return text.ljust(80).encode("ascii")
for frame in range(1, 7):
    rng = random.Random(frame)
    stars = [(rng.uniform(0, width), rng.uniform(0, height), rng.uniform(500, 20000)) for _ in range(40)]
    header = b"".join(card(c) for c in (
        "SIMPLE  =                    T", "BITPIX  =                   16",
        "NAXIS   =                    2", "NAXIS1  =                  %3d" % width,
        "NAXIS2  =                  %3d" % height, "OBJECT  = 'M42     '",
        "EXPTIME =                 120.", "END"))
    header = header.ljust(2880, b" ")
    pixels = [0] * (width * height)
    for y in range(height):
        row = y * width
        for x in range(width):
            pixels[row + x] = 1000 + int(rng.gauss(0, 12))
    for sx, sy, flux in stars:
        for y in range(max(0, int(sy) - 4), min(height, int(sy) + 5)):
            for x in range(max(0, int(sx) - 4), min(width, int(sx) + 5)):
                r2 = (x - sx) ** 2 + (y - sy) ** 2
                pixels[y * width + x] = min(32767, pixels[y * width + x] + int(flux * math.exp(-r2 / 3.0)))
    data = struct.pack(">%dh" % len(pixels), *pixels)
    data += b"\0" * (-len(data) % 2880)
    path = "%s/M42_%04d.fit" % (folder, frame)
    with open(path, "wb") as f:
        f.write(header + data)
    # Frames of last night: a run waits for frames that changed in the last seconds.
    finished = time.time() - 3600 + frame * 60
    os.utime(path, (finished, finished))
PY
ls -l "$images"

echo "== Starting a loopback FTP server"
coproc SERVER { exec /usr/bin/python3 "$root/tests/support/ftpserver.py" --root "$work/server" --user demo --password demo-password; }
server_pid=$SERVER_PID
read -r -t 20 word port <&"${SERVER[0]}"
[ "$word" = PORT ] || { echo "the FTP server did not start" >&2; exit 1; }
echo "listening on 127.0.0.1:$port"

# The settings a user would have typed into "FTP settings"; the password is taken as plain
# text once and stored encrypted when the program closes.
cat > "$work/config/nebulift/HKEY_CURRENT_USER.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Nebulift]
"FtpServer"="127.0.0.1:$port"
"UserId"="demo"
"Password"="demo-password"
"HostDir"=""
"FileExt"="FIT"
"DeleteZip"=dword:00000001
REG
chmod 600 "$work/config/nebulift/HKEY_CURRENT_USER.reg"

echo "== Running: nebulift $images 12 M42   (unattended, no display)"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$build/bin/nebulift" "$images" 12 M42
status=$?
set -e
echo "exit status: $status"

echo "== What the server received"
ls -l "$work/server"
for archive in "$work/server"/*.zip; do
  [ -e "$archive" ] || { echo "nothing arrived" >&2; exit 1; }
  unzip -l "$archive"
  unzip -tq "$archive"
done
echo "== Local folder after the run (the archive was deleted after upload)"
ls "$images"
echo "== Stored settings (password now encrypted)"
cat "$work/config/nebulift/HKEY_CURRENT_USER.reg"
phase_done "running the example upload"

if [ "${1:-}" = "--window" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "no display: skipping the window" >&2
  else
    "$build/bin/nebulift"
  fi
fi
exit "$status"
