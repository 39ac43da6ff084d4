#!/bin/sh
# Benchmark of `convrt-archive check` beside `convrt-archive load`: a generated archive of
# stations and years with planted faults (about 4,000 station-months) is loaded into a fresh
# database and checked, each timed side by side (the target: the check within the load's time);
# also the observations checked per second and the peak memory of a check of the whole archive
# and of a tenth of its stations (the check streams station by station: about the same).
#
# usage: sh bench/check_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   21 (CONVRT_CHECK_BENCH_STATIONS too), YEARS to 2005-2020 (CONVRT_CHECK_BENCH_YEARS too):
#   4,032 station-months; RUNS to 5 (CONVRT_CHECK_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory by /usr/bin/time -v when present, else by python3's
# getrusage of the child.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: sh bench/check_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
stations=${2:-${CONVRT_CHECK_BENCH_STATIONS:-21}}
years=${3:-${CONVRT_CHECK_BENCH_YEARS:-2005-2020}}
runs=${4:-${CONVRT_CHECK_BENCH_RUNS:-5}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
small=$(( (stations + 9) / 10 ))

for tool in "$archive" "$monthgen"; do
  [ -x "$tool" ] || { echo "check_bench: no program at $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-check-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
"$monthgen" --archive archive --stations "$stations" --years "$years" --faults
"$monthgen" --archive small --stations "$small" --years "$years" --faults

# Checked runs first, so that a broken build is not timed: the load makes the database that
# the timed checks read (a planted key error makes the load exit 1), the check must cover
# every loaded month and find the planted faults.
"$archive" load --db loaded.sqlite --stations archive/stations.csv archive >load.txt 2>&1 || true
"$archive" load --db small.sqlite --stations small/stations.csv small >/dev/null 2>&1 || true
months=$(python3 -c '
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM month").fetchone()[0])' \
  loaded.sqlite)
observations=$(python3 -c '
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM observation").fetchone()[0])' \
  loaded.sqlite)
"$archive" check --db loaded.sqlite >check.txt 2>&1 || {
  echo "check_bench: the check failed:" >&2
  cat check.txt >&2
  exit 1
}
if ! grep -qx "station-months checked: $months" check.txt || grep -qx "flags: 0 .*" check.txt;
then
  echo "check_bench: the check did not check the archive:" >&2
  cat load.txt check.txt >&2
  exit 1
fi
echo "check_bench: $stations stations, $years: $months station-months, $observations" \
  "observations, database $(du -sk loaded.sqlite | awk '{ print $1 }') KiB; $runs runs each"
sed -n 2p check.txt | sed 's/^/check_bench: /'

load_cmd="rm -f first.sqlite first.sqlite-wal first.sqlite-shm && '$archive' load --db first.sqlite --stations archive/stations.csv archive >/dev/null 2>&1 || true"
check_cmd="'$archive' check --db loaded.sqlite >/dev/null"

median_s_of_file() {  # one time in nanoseconds per line -> median in seconds
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.6f", m / 1e9 }'
}

if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv times.csv \
    -n load "$load_cmd" -n check "$check_cmd" >hyperfine.txt 2>&1 || {
    cat hyperfine.txt >&2
    exit 1
  }
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  median_of() { awk -F, -v n="$1" '$1 == n { print $4 }' times.csv; }
  load_s=$(median_of load)
  check_s=$(median_of check)
  method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
else
  # Alternating runs, so that a change in the machine's load meets both commands alike.
  : >load.ns
  : >check.ns
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    sh -c "$load_cmd"
    t1=$(date +%s%N)
    sh -c "$check_cmd"
    t2=$(date +%s%N)
    echo $((t1 - t0)) >>load.ns
    echo $((t2 - t1)) >>check.ns
    i=$((i + 1))
  done
  load_s=$(median_s_of_file load.ns)
  check_s=$(median_s_of_file check.ns)
  method="date +%s%N loop, each time including one sh -c start-up"
fi

# Peak resident memory (KiB) of a check of database $1.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$archive" check --db "$1" 2>time.txt >/dev/null || true
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' time.txt
  else
    python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' \
      "$archive" check --db "$1"
  fi
}
peak_small=$(peak_kib small.sqlite)
peak_all=$(peak_kib loaded.sqlite)

printf 'check_bench: timing by %s\n' "$method"
awk -v n="$months" -v obs="$observations" -v l="$load_s" -v c="$check_s" -v ps="$peak_small" \
  -v pa="$peak_all" -v small="$small" -v all="$stations" 'BEGIN {
  printf "  load into a fresh database  median %8.3f s  %9.0f months/s\n", l, n / l
  printf "  check                       median %8.3f s  %9.0f months/s  %10.0f observations/s" \
         "  (%.2f times the load; target 1)\n", c, n / c, obs / c, c / l
  printf "  peak RSS, check of %3d stations  %8d KiB\n", small, ps
  printf "  peak RSS, check of %3d stations  %8d KiB  (%.2f times)\n", all, pa, pa / ps
}'
