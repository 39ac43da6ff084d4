#!/bin/sh
# Benchmark of what `convrt-archive check` finds: a generated archive (20 stations x 20 years by
# default) is loaded, given missing values, traces and an obscured sky (bench/qc_realism.py)
# and checked, giving the flags per station-year of a clean archive;
# then keying and instrument errors are planted into a copy of the database (bench/qc_plant.py,
# 20 of each kind) and the share of them flagged at their station, time and element is printed
# by kind (bench/qc_score.py). The goal: at least 95 % found, at most 1 flag per station-year.
#
# usage: sh bench/qc_bench.sh BUILD_DIR [STATIONS [YEARS [COUNT]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   20, YEARS to 2001-2020, COUNT (errors of each kind) to 20.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/qc_bench.sh BUILD_DIR [STATIONS [YEARS [COUNT]]]" "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
stations=${2:-20}
years=${3:-2001-2020}
count=${4:-20}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
bench_need qc_bench "$archive" "$monthgen"

bench_workdir qc-bench
"$monthgen" --archive archive --stations "$stations" --years "$years" >/dev/null
"$archive" load --db clean.sqlite --stations archive/stations.csv archive >load.txt 2>&1 || {
  echo "qc_bench: the load failed:" >&2
  cat load.txt >&2
  exit 1
}
# Gaps, traces and an obscured sky, as real archives have them (bench/qc_realism.py).
python3 "$here/qc_realism.py" clean.sqlite 7
cp clean.sqlite planted.sqlite
"$archive" check --db clean.sqlite --csv clean.csv >clean.txt
first=${years%-*}
last=${years#*-}
station_years=$((stations * (last - first + 1)))
flags=$(sed -n 's/^flags: \([0-9]*\) .*/\1/p' clean.txt)
echo "qc_bench: clean archive, $stations stations x $((last - first + 1)) years: $flags flags," \
  "$(awk -v f="$flags" -v n="$station_years" 'BEGIN { printf "%.3f", f / n }') a station-year"
awk '/^  [a-z_]+ +(wrong|suspect) +[0-9]+$/ && $3 > 0 { print "qc_bench:   " $1 " " $3 }' clean.txt
sed -n '/^not run:/,$p' clean.txt | sed 's/^/qc_bench: /'

python3 "$here/qc_plant.py" planted.sqlite planted.csv "$count" 1
"$archive" check --db planted.sqlite --csv flags.csv >planted.txt
python3 "$here/qc_score.py" planted.csv flags.csv
