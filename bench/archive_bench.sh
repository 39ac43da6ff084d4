#!/bin/sh
# Whole-archive benchmark of `convrt-archive load`: a generated archive of station-months
# loaded into a fresh database beside `convrt-batch --out` converting the same tree (the
# targets: a first load within 3 times the batch conversion), an unchanged re-run (nothing to
# read again), the rows written per second, and the peak memory of a first load of the whole
# archive and of a tenth of it (the target: within 2 times).
#
# usage: sh bench/archive_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-archive`, `convrt-batch` and `monthgen`;
#   MONTHS defaults to 4000 (CONVRT_ARCHIVE_BENCH_MONTHS too), RUNS to 3
#   (CONVRT_ARCHIVE_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory by /usr/bin/time -v when present, else by python3's
# getrusage of the child.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: sh bench/archive_bench.sh BUILD_DIR [MONTHS [RUNS]]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_ARCHIVE_BENCH_MONTHS:-4000}}
runs=${3:-${CONVRT_ARCHIVE_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
batch="$build/convrt-batch"
monthgen="$build/monthgen"
cores=$(nproc 2>/dev/null || echo 1)
small=$((months / 10))

for tool in "$archive" "$batch" "$monthgen"; do
  [ -x "$tool" ] || { echo "archive_bench: no program at $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
"$monthgen" --archive archive "$months"
"$monthgen" --archive small "$small"

# One checked run first, so that a broken build is not timed; it also makes the database of
# the unchanged re-runs.
"$archive" load --db loaded.sqlite archive >summary.txt 2>errors.txt || true
if ! grep -qx "new: $months" summary.txt; then
  echo "archive_bench: the load did not load the archive:" >&2
  cat summary.txt errors.txt >&2
  exit 1
fi
rows=$(python3 -c '
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(sum(db.execute("SELECT count(*) FROM " + t).fetchone()[0]
          for t in ("month", "observation", "daily", "soil", "diagnostic")))' loaded.sqlite)
echo "archive_bench: $months station-months, $(du -sk archive | awk '{ print $1 }') KiB in," \
  "database $(du -sk loaded.sqlite | awk '{ print $1 }') KiB, $rows rows; $cores cores;" \
  "$runs runs each"

first_cmd="rm -f first.sqlite first.sqlite-wal first.sqlite-shm && '$archive' load --db first.sqlite archive >/dev/null"
batch_cmd="'$batch' --out tables archive >/dev/null"
again_cmd="'$archive' load --db loaded.sqlite archive >/dev/null"

median_s_of_file() {  # one time in nanoseconds per line -> median in seconds
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.6f", m / 1e9 }'
}

if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv times.csv \
    -n first "$first_cmd" -n batch "$batch_cmd" -n again "$again_cmd" >hyperfine.txt 2>&1 || {
    cat hyperfine.txt >&2
    exit 1
  }
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  median_of() { awk -F, -v n="$1" '$1 == n { print $4 }' times.csv; }
  first_s=$(median_of first)
  batch_s=$(median_of batch)
  again_s=$(median_of again)
  method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
else
  : >first.ns
  : >batch.ns
  : >again.ns
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    sh -c "$first_cmd"
    t1=$(date +%s%N)
    sh -c "$batch_cmd"
    t2=$(date +%s%N)
    sh -c "$again_cmd"
    t3=$(date +%s%N)
    echo $((t1 - t0)) >>first.ns
    echo $((t2 - t1)) >>batch.ns
    echo $((t3 - t2)) >>again.ns
    i=$((i + 1))
  done
  first_s=$(median_s_of_file first.ns)
  batch_s=$(median_s_of_file batch.ns)
  again_s=$(median_s_of_file again.ns)
  method="date +%s%N loop, each time including one sh -c start-up"
fi

# Peak resident memory (KiB) of a first load of archive $1 into a fresh database.
peak_kib() {
  rm -f peak.sqlite peak.sqlite-wal peak.sqlite-shm
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$archive" load --db peak.sqlite "$1" 2>time.txt >/dev/null || true
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.txt
  else
    python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
      "$archive" load --db peak.sqlite "$1"
  fi
}
peak_small=$(peak_kib small)
peak_all=$(peak_kib archive)

printf 'archive_bench: timing by %s\n' "$method"
awk -v n="$months" -v rows="$rows" -v f="$first_s" -v b="$batch_s" -v a="$again_s" \
  -v ps="$peak_small" -v pa="$peak_all" -v small="$small" 'BEGIN {
  printf "  convrt-batch --out (same tree)  median %8.3f s  %9.0f months/s\n", b, n / b
  printf "  first load                      median %8.3f s  %9.0f months/s  %10.0f rows/s" \
         "  (%.2f times convrt-batch; target 3)\n", f, n / f, rows / f, f / b
  printf "  unchanged re-run                median %8.3f s  %9.0f months/s  (%.1f %% of the" \
         " first load; target 10 %%)\n", a, n / a, 100 * a / f
  printf "  peak RSS, first load of %5d months  %8d KiB\n", small, ps
  printf "  peak RSS, first load of %5d months  %8d KiB  (%.2f times; target 2)\n", n, pa, pa / ps
}'
