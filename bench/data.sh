#!/usr/bin/env bash
# Walking 100,000 rows of a SQLite table with the data layer's cursor (TTable, First..Eof,
# every field read) beside the plain QSqlQuery loop a programmer would write instead, each in a
# process of its own: best time of the runs, and the peak memory of that process.
#
#   bench/data.sh          (build folder: build-bench, or $NEBULIFT_BENCH_DIR; ROWS, RUNS)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench
build=${NEBULIFT_BENCH_DIR:-$root/build-bench}
runs=${RUNS:-5}
rows=${ROWS:-100000}

echo "== building databench in $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DNEBULIFT_BUILD_TESTS=OFF \
  -DNEBULIFT_BUILD_MANUAL=OFF >/dev/null
cmake --build "$build" --target databench -j2 >/dev/null
bench=$build/bench/databench

work=$(mktemp -d /tmp/nebulift-databench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" generate "$work/rows.sqlite" "$rows"
cat "$work/rows.sqlite" >/dev/null # every walk starts from the page cache

# The walks take turns, run after run, so that a change in the machine's load falls on all of
# them alike; each keeps its fastest run.
for ((i = 1; i <= runs; i++)); do
  for mode in dataset query forward; do
    "$bench" "$mode" "$work/rows.sqlite" | awk '{ print $3, $4, $2 }' >>"$work/$mode.times"
  done
done
best() { sort -g "$work/$1.times" | head -1; }
read -r ds_t ds_kb ds_rows < <(best dataset)
read -r q_t q_kb q_rows < <(best query)
read -r f_t f_kb f_rows < <(best forward)
[ "$ds_rows" = "$rows" ] && [ "$q_rows" = "$rows" ] && [ "$f_rows" = "$rows" ] || {
  echo "row counts differ: $ds_rows $q_rows $f_rows" >&2
  exit 1
}

echo
echo "Walking $rows rows x 6 fields of SQLite, best of $runs; load $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v dt="$ds_t" -v dk="$ds_kb" -v qt="$q_t" -v qk="$q_kb" -v ft="$f_t" -v fk="$f_kb" '
function row(what, t, kb, ratio, target, ok) {
  printf "%-40s %9.3f s %9.1f MB %8s %9s  %s\n", what, t, kb / 1024, ratio, target, ok
}
BEGIN {
  printf "%-40s %11s %12s %8s %9s\n", "walk", "time", "peak memory", "ratio", "target"
  row("TTable First..Eof (ours)", dt, dk, "-", "-", "")
  row("QSqlQuery loop (default)", qt, qk, sprintf("%.2fx", dt / qt), "<= 1.50x", dt / qt <= 1.5 ? "ok" : "MISSED")
  row("QSqlQuery loop (forward-only)", ft, fk, sprintf("%.2fx", dt / ft), "-", "")
}'
