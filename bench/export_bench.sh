#!/bin/sh
# Whole-archive benchmark of `convrt-archive export`: a generated archive of station-months
# (with its stations file, so that every station has coordinates) is loaded once, then
# exported as CSV, as netCDF and as RClimDex (stations written at once, -j all cores as the
# load), each timed beside a fresh load of the same archive (the target: every export within
# the time of the load). Also prints the sizes written and the peak memory of each export.
#
# usage: sh bench/export_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   20 (CONVRT_EXPORT_BENCH_STATIONS too), YEARS to 1992-2008 (CONVRT_EXPORT_BENCH_YEARS too):
#   20 stations over 17 years are 4,080 station-months; RUNS defaults to 3
#   (CONVRT_EXPORT_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory by /usr/bin/time -v when present, else by python3's
# getrusage of the child.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/export_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]" "$@"
build=$(cd "$1" && pwd)
stations=${2:-${CONVRT_EXPORT_BENCH_STATIONS:-20}}
years=${3:-${CONVRT_EXPORT_BENCH_YEARS:-1992-2008}}
runs=${4:-${CONVRT_EXPORT_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
bench_need export_bench "$archive" "$monthgen"

bench_workdir export-bench
"$monthgen" --archive months --stations "$stations" --years "$years" >/dev/null
months=$(find months -name 'S*.DAT' | wc -l)

# One checked run of each command first, so that a broken build is not timed. The exports
# read archive.sqlite, the default database, in this folder.
"$archive" load --db archive.sqlite --stations months/stations.csv months >load.txt 2>&1 || {
  echo "export_bench: the load failed:" >&2
  cat load.txt >&2
  exit 1
}
for format in csv netcdf rclimdex; do
  "$archive" export --"$format" "out-$format" >"export-$format.txt" 2>&1 || {
    echo "export_bench: the $format export failed:" >&2
    cat "export-$format.txt" >&2
    exit 1
  }
done
echo "export_bench: $months station-months of $stations stations ($years)," \
  "database $(bench_kib archive.sqlite) KiB; written: CSV $(bench_kib out-csv) KiB," \
  "netCDF $(bench_kib out-netcdf) KiB, RClimDex $(bench_kib out-rclimdex) KiB; $runs runs each"

load_cmd="rm -f fresh.sqlite fresh.sqlite-wal fresh.sqlite-shm && '$archive' load --db fresh.sqlite --stations months/stations.csv months >/dev/null"
csv_cmd="rm -rf t-csv && '$archive' export --csv t-csv >/dev/null"
nc_cmd="rm -rf t-nc && '$archive' export --netcdf t-nc >/dev/null"
rc_cmd="rm -rf t-rc && '$archive' export --rclimdex t-rc >/dev/null"

bench_time "$runs" 1 load "$load_cmd" csv "$csv_cmd" netcdf "$nc_cmd" rclimdex "$rc_cmd"
load_s=$(bench_median load)
csv_s=$(bench_median csv)
nc_s=$(bench_median netcdf)
rc_s=$(bench_median rclimdex)

peak_kib() {  # peak resident memory of one export, KiB
  rm -rf peak
  bench_peak_kib "$archive" export "$1" peak
}

printf 'export_bench: timing by %s\n' "$bench_method"
csv_kib=$(peak_kib --csv)
nc_kib=$(peak_kib --netcdf)
rc_kib=$(peak_kib --rclimdex)
awk -v n="$months" -v l="$load_s" -v c="$csv_s" -v d="$nc_s" -v r="$rc_s" \
  -v cm="$csv_kib" -v dm="$nc_kib" -v rm="$rc_kib" 'BEGIN {
  printf "  load (fresh database)   median %8.3f s  %8.0f months/s\n", l, n / l
  verdict = "met"
  split("CSV netCDF RClimDex", name, " ")
  t[1] = c; t[2] = d; t[3] = r
  m[1] = cm; m[2] = dm; m[3] = rm
  for (i = 1; i <= 3; i++) {
    ratio = t[i] / l
    if (ratio > 1) verdict = "NOT met"
    printf "  export %-9s        median %8.3f s  %8.0f months/s  %.2f x the load  peak %s KiB\n",
      name[i], t[i], n / t[i], ratio, m[i]
  }
  printf "  target: every export within the time of the load: %s\n", verdict
}'
