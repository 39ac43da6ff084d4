#!/bin/sh
# Whole-archive benchmark of `convrt-archive indices` and `convrt-archive normals`: a generated
# archive (100 stations over the 50 years 1992-2041 by default; the loader takes years from
# 1992) is loaded once, then the indices (with the base period 1992-2021, inside the record,
# so that the bootstrap runs) and the normals 1991-2020 are computed for every station, on
# all cores. Prints the median time of each and
# the time per station-year (target: the whole network within a few seconds).
#
# usage: sh bench/products_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   100 (CONVRT_PRODUCTS_BENCH_STATIONS too), YEARS to 1992-2041
#   (CONVRT_PRODUCTS_BENCH_YEARS too); RUNS defaults to 3 (CONVRT_PRODUCTS_BENCH_RUNS too).
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/products_bench.sh BUILD_DIR [STATIONS [YEARS [RUNS]]]" "$@"
build=$(cd "$1" && pwd)
stations=${2:-${CONVRT_PRODUCTS_BENCH_STATIONS:-100}}
years=${3:-${CONVRT_PRODUCTS_BENCH_YEARS:-1992-2041}}
runs=${4:-${CONVRT_PRODUCTS_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
bench_need products_bench "$archive" "$monthgen"

bench_workdir products-bench
"$monthgen" --archive months --stations "$stations" --years "$years" >/dev/null
"$archive" load --db archive.sqlite --stations months/stations.csv months >load.txt 2>&1 || {
  echo "products_bench: the load failed:" >&2
  cat load.txt >&2
  exit 1
}
rm -rf months  # the month files are not needed once loaded
first=${years%-*}
last=${years#*-}
station_years=$((stations * (last - first + 1)))
for command in indices normals; do
  case $command in
    indices) options="--base 1992-2021" ;;
    normals) options="" ;;
  esac
  # shellcheck disable=SC2086 # the options are words
  "$archive" "$command" $options --out "check-$command" >"$command.txt" 2>&1 || {
    echo "products_bench: $command failed:" >&2
    cat "$command.txt" >&2
    exit 1
  }
done
echo "products_bench: $stations stations over $years ($station_years station-years)," \
  "database $(bench_kib archive.sqlite) KiB; $runs runs each"

indices_cmd="rm -rf t-ind && '$archive' indices --base 1992-2021 --out t-ind >/dev/null"
normals_cmd="rm -rf t-nor && '$archive' normals --out t-nor >/dev/null"
bench_time "$runs" 1 indices "$indices_cmd" normals "$normals_cmd"
printf 'products_bench: timing by %s\n' "$bench_method"
awk -v n="$station_years" -v i="$(bench_median indices)" -v m="$(bench_median normals)" 'BEGIN {
  printf "  indices  median %8.3f s  %8.3f ms per station-year\n", i, 1000 * i / n
  printf "  normals  median %8.3f s  %8.3f ms per station-year\n", m, 1000 * m / n
}'
