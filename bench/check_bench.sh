#!/bin/sh
# Benchmark of `convrt-archive check` beside `convrt-archive load`: a generated archive of
# stations and years with planted faults (about 4,000 station-months) is loaded into a fresh
# database and checked, each timed side by side (the target: the check within the load's time);
# also the observations checked per second and the peak memory of a check of the whole archive
# and of a tenth of its stations (stations are checked a few at a time by the worker threads,
# so memory grows with the threads in use, not with the archive).
#
# usage: sh bench/check_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   21 (CONVRT_CHECK_BENCH_STATIONS too), YEARS to 2005-2020 (CONVRT_CHECK_BENCH_YEARS too):
#   4,032 station-months; RUNS to 5 (CONVRT_CHECK_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory by /usr/bin/time -v when present, else by python3's
# getrusage of the child.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/check_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]" "$@"
build=$(cd "$1" && pwd)
stations=${2:-${CONVRT_CHECK_BENCH_STATIONS:-21}}
years=${3:-${CONVRT_CHECK_BENCH_YEARS:-2005-2020}}
runs=${4:-${CONVRT_CHECK_BENCH_RUNS:-5}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
small=$(( (stations + 9) / 10 ))
bench_need check_bench "$archive" "$monthgen"

bench_workdir check-bench
"$monthgen" --archive archive --stations "$stations" --years "$years" --faults
"$monthgen" --archive small --stations "$small" --years "$years" --faults

# Checked runs first, so that a broken build is not timed: the load makes the database that
# the timed checks read (a planted key error makes the load exit 1), the check must cover
# every loaded month and find the planted faults.
"$archive" load --db loaded.sqlite --stations archive/stations.csv archive >load.txt 2>&1 || true
"$archive" load --db small.sqlite --stations small/stations.csv small >/dev/null 2>&1 || true
months=$(bench_sql loaded.sqlite "SELECT count(*) FROM month")
observations=$(bench_sql loaded.sqlite "SELECT count(*) FROM observation")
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
  "observations, database $(bench_kib loaded.sqlite) KiB; $runs runs each"
sed -n 2p check.txt | sed 's/^/check_bench: /'

load_cmd="rm -f first.sqlite first.sqlite-wal first.sqlite-shm && '$archive' load --db first.sqlite --stations archive/stations.csv archive >/dev/null 2>&1 || true"
check_cmd="'$archive' check --db loaded.sqlite >/dev/null"

bench_time "$runs" 1 load "$load_cmd" check "$check_cmd"
load_s=$(bench_median load)
check_s=$(bench_median check)

peak_small=$(bench_peak_kib "$archive" check --db small.sqlite)
peak_all=$(bench_peak_kib "$archive" check --db loaded.sqlite)

printf 'check_bench: timing by %s\n' "$bench_method"
awk -v n="$months" -v obs="$observations" -v l="$load_s" -v c="$check_s" -v ps="$peak_small" \
  -v pa="$peak_all" -v small="$small" -v all="$stations" 'BEGIN {
  printf "  load into a fresh database  median %8.3f s  %9.0f months/s\n", l, n / l
  printf "  check                       median %8.3f s  %9.0f months/s  %10.0f observations/s" \
         "  (%.2f times the load; target 1)\n", c, n / c, obs / c, c / l
  printf "  peak RSS, check of %3d stations  %8d KiB\n", small, ps
  printf "  peak RSS, check of %3d stations  %8d KiB  (%.2f times)\n", all, pa, pa / ps
}'
