#!/usr/bin/env bash
# Spreadsheet export benchmark: the data grid exports a SQLite table of ROWS records x 10 columns
# (100,000 by default) into an .xlsx workbook, timed with the process's peak memory, against
# what a user would script instead: Python's openpyxl writing the same table in its streaming
# (write-only) mode. Targets: at least 500,000 cells per second and under 300 MB.
#
#   bench/export.sh              (build folder: build-bench, or $NEBULIFT_BENCH_DIR)
#   ROWS=20000 bench/export.sh
#   RUNS=5 bench/export.sh       (grid exports timed, the median is reported; 3 by default)
#
# On a machine other work shares, single runs swing widely: the median of several runs and the
# ratio to openpyxl (run once, right after) are the steadier figures.
#
# Needs python3-openpyxl and /usr/bin/time (scripts/setup.sh bench installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
rows=${ROWS:-100000}
runs=${RUNS:-3}

echo "== building exportbench in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target exportbench -j2 >/dev/null

work=$(mktemp -d /tmp/nebulift-export.XXXXXX)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"

load=$(cut -d' ' -f1 /proc/loadavg)
echo "== load average before the run: $load (figures below are for this machine as it is now)"

echo "== grid export of $rows records x 10 columns, $runs runs"
for ((run = 1; run <= runs; ++run)); do
  "$build/bench/exportbench" "$work" "$rows" 2>/dev/null >>"$work/grid.runs"
  rm -f "$work"/documents/*.xlsx
done
awk '{ printf "   run: %.2f s, %.0f cells/s, %.2f CPU s\n", $3, $4, $7 }' "$work/grid.runs"
read -r _ cells seconds rate peak bytes cpu level < <(sort -k3,3n "$work/grid.runs" |
  sed -n "$(((runs + 1) / 2))p")

echo "== openpyxl (write-only) exporting the same table"
/usr/bin/time -f "%e %M %U %S" -o "$work/openpyxl.time" /usr/bin/python3 - \
  "$work/export.sqlite" "$work/openpyxl.xlsx" <<'PY'
import sqlite3
import sys

import openpyxl

book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet()
rows = sqlite3.connect(sys.argv[1]).execute("select * from sales")
sheet.append([column[0] for column in rows.description])
for row in rows:
    sheet.append(["" if value is None else str(value) for value in row])
book.save(sys.argv[2])
PY
read -r py_seconds py_kb py_user py_sys <"$work/openpyxl.time"

py_bytes=$(stat -c %s "$work/openpyxl.xlsx")

awk -v cells="$cells" -v s="$seconds" -v rate="$rate" -v peak="$peak" -v cpu="$cpu" \
    -v bytes="$bytes" -v level="$level" -v pbytes="$py_bytes" \
    -v ps="$py_seconds" -v pkb="$py_kb" -v pu="$py_user" -v psys="$py_sys" '
BEGIN {
  prate = cells / ps; pcpu = pu + psys
  printf "\n%-22s %12s %10s %14s %10s %14s\n", "", "cells", "seconds", "cells/s", "peak MB", "cells/CPU s"
  printf "%-22s %12d %10.2f %14.0f %10.1f %14.0f\n", "grid export (median)", cells, s, rate, peak, cells / cpu
  printf "%-22s %12d %10.2f %14.0f %10.1f %14.0f\n", "openpyxl write-only", cells, ps, prate, pkb / 1024, cells / pcpu
  printf "\nworkbook: %.1f MB (zlib level %s), openpyxl: %.1f MB (zlib default)\n", bytes / 1048576,
         level < 0 ? "6, the library default" : level, pbytes / 1048576
  printf "speed: %.2f x openpyxl (wall clock), %.2f x (CPU time)\n", rate / prate, (cells / cpu) / (cells / pcpu)
  verdict = rate >= 500000 ? "met" : "NOT met"
  printf "target >= 500000 cells/s: %s (%.0f%% of target; %.0f cells per CPU second)\n", verdict, 100 * rate / 500000, cells / cpu
  verdict = peak < 300 ? "met" : "NOT met"
  printf "target < 300 MB peak:     %s (%.1f MB)\n", verdict, peak
}'
