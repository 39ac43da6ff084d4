#!/bin/sh
# Benchmark of what `convrt-archive check` finds: a generated archive (20 stations x 20 years by
# default) with what real archives have (`monthgen --realistic`: missing values, traces, calms,
# an obscured sky, persistent weather) is loaded and checked, giving the flags per station-year
# of a clean archive; then the same archive with COUNT keying and instrument errors of each
# kind planted by `monthgen --faults` (listed in its faults.csv), and calm with a speed, which
# no month file can carry (the converter reads a direction 00 with a speed as a missing wind),
# planted into the loaded database (bench/qc_plant.py), is checked and the share of the errors
# flagged at their station, time and element is printed by kind (bench/qc_score.py). The
# generated stations stand more than 100 km apart under shared pressure systems, so the
# checks run with a radius of RADIUS km (default 600) for the neighbour checks to run. The goal: at least 95 % found, at most 1 flag
# per station-year.
#
# usage: sh bench/qc_bench.sh BUILD_DIR [STATIONS [YEARS [COUNT [RADIUS]]]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; STATIONS defaults to
#   20, YEARS to 2001-2020, COUNT (errors of each kind) to 20.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/qc_bench.sh BUILD_DIR [STATIONS [YEARS [COUNT [RADIUS]]]]" "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
stations=${2:-20}
years=${3:-2001-2020}
count=${4:-20}
radius=${5:-600}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
bench_need qc_bench "$archive" "$monthgen"
kinds=digit_transposition,sign_slip,decimal_shift_x10,decimal_shift_div10,fahrenheit_day
kinds=$kinds,wind_other_unit,repeated_month,flat_line,barometer_bias,fog_unchanged_visibility
kinds=$kinds,humidity_wrong_column,rain_extra_digit

bench_workdir qc-bench
load() { # DIR DATABASE
  "$archive" load --db "$2" --stations "$1/stations.csv" "$1" >load.txt 2>&1 || {
    echo "qc_bench: the load of $1 failed:" >&2
    cat load.txt >&2
    exit 1
  }
}
"$monthgen" --archive clean --stations "$stations" --years "$years" --realistic >/dev/null
"$monthgen" --archive planted --stations "$stations" --years "$years" --realistic --faults \
  --fault-kinds "$kinds" --fault-count "$count" >/dev/null
load clean clean.sqlite
load planted planted.sqlite
"$archive" check --db clean.sqlite --radius "$radius" --csv clean.csv >clean.txt
first=${years%-*}
last=${years#*-}
station_years=$((stations * (last - first + 1)))
flags=$(sed -n 's/^flags: \([0-9]*\) .*/\1/p' clean.txt)
echo "qc_bench: clean archive, $stations stations x $((last - first + 1)) years: $flags flags," \
  "$(awk -v f="$flags" -v n="$station_years" 'BEGIN { printf "%.3f", f / n }') a station-year"
awk '/^  [a-z_]+ +(wrong|suspect) +[0-9]+$/ && $3 > 0 { print "qc_bench:   " $1 " " $3 }' clean.txt
sed -n '/^not run:/,$p' clean.txt | sed 's/^/qc_bench: /'

cp planted/faults.csv planted.csv
python3 "$here/qc_plant.py" planted.sqlite planted.csv "$count" 1 calm_with_speed
"$archive" check --db planted.sqlite --radius "$radius" --csv flags.csv >planted.txt
python3 "$here/qc_score.py" planted.csv flags.csv
