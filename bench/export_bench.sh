#!/bin/sh
# Whole-archive benchmark of `convrt-archive export`: a generated archive of station-months
# (with its stations file, so that every station has coordinates) is loaded once, then
# exported as CSV, as netCDF and as RClimDex, each timed beside a fresh load of the same
# archive (the target: every export within 2 times the load). Also prints the sizes written
# and the peak memory of each export.
#
# usage: sh bench/export_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   20 (CONVRT_EXPORT_BENCH_STATIONS too), YEARS to 1992-2008 (CONVRT_EXPORT_BENCH_YEARS too):
#   20 stations over 17 years are 4,080 station-months; RUNS defaults to 3
#   (CONVRT_EXPORT_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory by /usr/bin/time -v when present.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: sh bench/export_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
stations=${2:-${CONVRT_EXPORT_BENCH_STATIONS:-20}}
years=${3:-${CONVRT_EXPORT_BENCH_YEARS:-1992-2008}}
runs=${4:-${CONVRT_EXPORT_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"

for tool in "$archive" "$monthgen"; do
  [ -x "$tool" ] || { echo "export_bench: no program at $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-export-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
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
  "database $(du -sk archive.sqlite | awk '{ print $1 }') KiB; written:" \
  "CSV $(du -sk out-csv | awk '{ print $1 }') KiB," \
  "netCDF $(du -sk out-netcdf | awk '{ print $1 }') KiB," \
  "RClimDex $(du -sk out-rclimdex | awk '{ print $1 }') KiB; $runs runs each"

load_cmd="rm -f fresh.sqlite fresh.sqlite-wal fresh.sqlite-shm && '$archive' load --db fresh.sqlite --stations months/stations.csv months >/dev/null"
csv_cmd="rm -rf t-csv && '$archive' export --csv t-csv >/dev/null"
nc_cmd="rm -rf t-nc && '$archive' export --netcdf t-nc >/dev/null"
rc_cmd="rm -rf t-rc && '$archive' export --rclimdex t-rc >/dev/null"

median_s_of_file() {  # one time in nanoseconds per line -> median in seconds
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.6f", m / 1e9 }'
}

if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv times.csv \
    -n load "$load_cmd" -n csv "$csv_cmd" -n netcdf "$nc_cmd" -n rclimdex "$rc_cmd" \
    >hyperfine.txt 2>&1 || {
    cat hyperfine.txt >&2
    exit 1
  }
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  median_of() { awk -F, -v n="$1" '$1 == n { print $4 }' times.csv; }
  load_s=$(median_of load)
  csv_s=$(median_of csv)
  nc_s=$(median_of netcdf)
  rc_s=$(median_of rclimdex)
  method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
else
  # Alternating runs, so that a change in the machine's load meets every command alike.
  : >load.ns
  : >csv.ns
  : >nc.ns
  : >rc.ns
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    sh -c "$load_cmd"
    t1=$(date +%s%N)
    sh -c "$csv_cmd"
    t2=$(date +%s%N)
    sh -c "$nc_cmd"
    t3=$(date +%s%N)
    sh -c "$rc_cmd"
    t4=$(date +%s%N)
    echo $((t1 - t0)) >>load.ns
    echo $((t2 - t1)) >>csv.ns
    echo $((t3 - t2)) >>nc.ns
    echo $((t4 - t3)) >>rc.ns
    i=$((i + 1))
  done
  load_s=$(median_s_of_file load.ns)
  csv_s=$(median_s_of_file csv.ns)
  nc_s=$(median_s_of_file nc.ns)
  rc_s=$(median_s_of_file rc.ns)
  method="date +%s%N loop, each time including one sh -c start-up"
fi

peak_kib() {  # peak resident memory of one export, KiB; "?" without /usr/bin/time
  if [ -x /usr/bin/time ]; then
    rm -rf peak
    /usr/bin/time -v "$archive" export "$1" peak 2>&1 >/dev/null |
      awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  else
    echo "?"
  fi
}

printf 'export_bench: timing by %s\n' "$method"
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
    if (ratio > 2) verdict = "NOT met"
    printf "  export %-9s        median %8.3f s  %8.0f months/s  %.2f x the load  peak %s KiB\n",
      name[i], t[i], n / t[i], ratio, m[i]
  }
  printf "  target: every export within 2 x the load: %s\n", verdict
}'
