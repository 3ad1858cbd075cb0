#!/usr/bin/env bash
# Spreadsheet export benchmark: the data grid exports a SQLite table of N records x 10 columns
# into an .xlsx workbook, for each N in ROWS, timed with the process's peak memory
# (/usr/bin/time -v), against what a user would script instead: Python's xlsxwriter in its
# constant-memory mode writing the same table, in the same run. Targets, at every size: peak
# memory at most 64 MB, and at least 3 times xlsxwriter's cells per second.
#
#   bench/export.sh              (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   ROWS="20000 100000" bench/export.sh
#   RUNS=5 bench/export.sh       (grid exports per size; the median is reported; 3 by default)
#
# Both sides are timed from the first record read to the workbook closed; the table is made
# before that, in a new database file each time, and the peak covers the whole process. On a machine other work shares, single runs swing widely: the median of several
# runs and the ratio to xlsxwriter (run right after, on the same table) are the steadier figures.
#
# Needs python3-xlsxwriter and /usr/bin/time (scripts/setup.sh bench installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
sizes=${ROWS:-10000 50000 100000 200000 1000000}
runs=${RUNS:-3}
peak_target_mb=64
speed_target=3

/usr/bin/python3 -c 'import xlsxwriter' 2>/dev/null || {
  echo "python3-xlsxwriter is missing: the comparison needs it" >&2
  exit 1
}
[ -x /usr/bin/time ] || {
  echo "/usr/bin/time is missing (Debian package time)" >&2
  exit 1
}

echo "== building exportbench in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
cmake --build "$build" --target exportbench -j2 >/dev/null

work=$(mktemp -d /tmp/nebulift-export.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

echo "== load average before the run: $(cut -d' ' -f1 /proc/loadavg) (figures below are for this machine as it is now)"

# peak_mb <time -v output>: the peak resident memory it reports, in MB.
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }

cat >"$work/by_xlsxwriter.py" <<'PY'
import sqlite3
import sys
import time

import xlsxwriter

start = time.perf_counter()
book = xlsxwriter.Workbook(sys.argv[2], {"constant_memory": True})
sheet = book.add_worksheet()
rows = sqlite3.connect(sys.argv[1]).execute("select * from sales")
sheet.write_row(0, 0, [column[0] for column in rows.description])
for number, row in enumerate(rows, start=1):
    sheet.write_row(number, 0, ["" if value is None else str(value) for value in row])
book.close()
print(time.perf_counter() - start)
PY

failed=0
printf '\n%9s %10s | %14s %9s | %14s %9s | %7s  %s\n' rows cells "grid cells/s" "peak MB" \
  "xlsxw cells/s" "peak MB" speed verdict
for rows in $sizes; do
  : >"$work/grid.runs"
  peaks=()
  for ((run = 1; run <= runs; ++run)); do
    # A fresh table each time: dropping the last one costs SQLite more memory than the export.
    rm -f "$work/export.sqlite"
    /usr/bin/time -v -o "$work/grid.time" "$build/bench/exportbench" "$work" "$rows" \
      2>/dev/null >>"$work/grid.runs"
    peaks+=("$(peak_mb "$work/grid.time")")
    rm -f "$work"/documents/*.xlsx
  done
  read -r _ cells _ rate _ < <(sort -k3,3n "$work/grid.runs" | sed -n "$(((runs + 1) / 2))p")
  peak=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -1)

  /usr/bin/time -v -o "$work/xlsxwriter.time" /usr/bin/python3 "$work/by_xlsxwriter.py" \
    "$work/export.sqlite" "$work/xlsxwriter.xlsx" >"$work/xlsxwriter.seconds"
  py_peak=$(peak_mb "$work/xlsxwriter.time")
  py_seconds=$(cat "$work/xlsxwriter.seconds")
  rm -f "$work/xlsxwriter.xlsx"

  verdict=$(awk -v cells="$cells" -v rate="$rate" -v peak="$peak" -v ps="$py_seconds" \
    -v mb="$peak_target_mb" -v x="$speed_target" 'BEGIN {
      speed = rate / (cells / ps)
      v = (peak <= mb ? "" : "peak over " mb " MB; ") (speed >= x ? "" : "under " x "x xlsxwriter")
      printf "%.2f %s", speed, v == "" ? "met" : "NOT met: " v }')
  awk -v rows="$rows" -v cells="$cells" -v rate="$rate" -v peak="$peak" -v ps="$py_seconds" \
    -v ppeak="$py_peak" -v verdict="$verdict" 'BEGIN {
      split(verdict, v, " "); rest = substr(verdict, length(v[1]) + 2)
      printf "%9d %10d | %14.0f %9.1f | %14.0f %9.1f | %6.2fx  %s\n", rows, cells, rate, peak,
             cells / ps, ppeak, v[1], rest }'
  case $verdict in *"NOT met"*) failed=1 ;; esac
done

echo
echo "grid: median of $runs runs, peak the highest of them; xlsxwriter: one run, constant_memory"
echo "targets: peak <= $peak_target_mb MB and >= ${speed_target}x xlsxwriter's cells/s at every size"
exit "$failed"
