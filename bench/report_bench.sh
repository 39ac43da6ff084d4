#!/bin/sh
# Benchmark of `convrt-archive report`: the site of a generated archive of station-months
# against loading the same archive into a fresh database (the target: the report takes no
# longer than the load), and the size of index.html for 100 stations over 50 years (60,000
# station-months, the target: under 5 MB) in a database filled directly with month rows and
# quality flags, where every converted month lacks its observations, so every cell carries a
# tooltip note (the largest inventory of that size).
#
# usage: sh bench/report_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; MONTHS defaults to
#   4000 (CONVRT_REPORT_BENCH_MONTHS too), RUNS to 3 (CONVRT_REPORT_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`. Needs python3 (its sqlite3 module) for the 100 x 50 database.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/report_bench.sh BUILD_DIR [MONTHS [RUNS]]" "$@"
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_REPORT_BENCH_MONTHS:-4000}}
runs=${3:-${CONVRT_REPORT_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
bench_need report_bench "$archive" "$monthgen"

bench_workdir report-bench
"$monthgen" --archive archive "$months"

# One checked load and report first, so that a broken build is not timed.
"$archive" load --db loaded.sqlite archive >summary.txt 2>errors.txt || true
if ! grep -qx "new: $months" summary.txt; then
  echo "report_bench: the load did not load the archive:" >&2
  cat summary.txt errors.txt >&2
  exit 1
fi
"$archive" report --db loaded.sqlite --out site >report.txt 2>&1 || {
  echo "report_bench: the report failed:" >&2
  cat report.txt >&2
  exit 1
}
echo "report_bench: $months station-months, database $(bench_kib loaded.sqlite) KiB; site" \
  "$(ls site | wc -l) files, $(bench_kib site) KiB, index.html $(wc -c <site/index.html)" \
  "bytes; $runs runs each"

load_cmd="rm -f fresh.sqlite fresh.sqlite-wal fresh.sqlite-shm && '$archive' load --db fresh.sqlite archive >/dev/null"
report_cmd="'$archive' report --db loaded.sqlite --out site >/dev/null"

bench_time "$runs" 1 load "$load_cmd" report "$report_cmd"
load_s=$(bench_median load)
report_s=$(bench_median report)

printf 'report_bench: timing by %s\n' "$bench_method"
awk -v n="$months" -v l="$load_s" -v r="$report_s" 'BEGIN {
  printf "  load into a fresh database   median %8.3f s  %10.0f months/s\n", l, n / l
  printf "  report of the loaded archive median %8.3f s  %10.0f months/s  (%.2f of the load)\n",
    r, n / r, r / l
}'

# 100 stations x 50 years: the schema from a load of a folder whose only month file has a
# refused name (a load that finds no month file makes no database), then the rows.
mkdir empty
printf x >empty/S10A0001.DAT
"$archive" load --db big.sqlite empty >/dev/null 2>&1 || true
python3 - big.sqlite <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
days = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
with db:
    db.executemany("INSERT INTO station(station, name, latitude, longitude, elevation_m, "
                   "wind_speed_unit) VALUES (?, ?, ?, ?, ?, ?)",
                   [(s, "Station %d" % s, 40 + s / 10, 20 + s / 20, s, "m/s")
                    for s in range(101, 201)])
    rows, flags, i = [], [], 0
    for s in range(101, 201):
        for y in range(1971, 2021):
            for m in range(1, 13):
                i += 1
                if i % 61 == 0:
                    continue  # absent
                n = days[m - 1] + (1 if m == 2 and y % 4 == 0 else 0)
                outcome, message, written, listing = "converted", "End Of Program With Successful ", n, 0
                if i % 97 == 0:
                    outcome, written = "empty", 0
                elif i % 89 == 0:
                    outcome, message, written = "cancelled", "114 PROGRAM CANCELED", 14
                elif i % 193 == 0:
                    outcome, written = "error", 11
                    message = 'input conversion error in record 91, columns 13-14 (hour): "O6" is not a number'
                elif i % 13 == 0:
                    listing = 2
                path = "archive/%03d/S%03d%02d%02d.DAT" % (s, s, y % 100, m)
                rows.append((s, y, m, path, path.encode(), outcome, message, written, listing))
                if i % 7 == 0:
                    flags.append((s, "%04d-%02d-10T12:00:00Z" % (y, m), "tt",
                                  ("tt_spike", "tt_step", "flat_line")[i % 3], "suspect", 20.5,
                                  "a step of 12.0 degC"))
    db.executemany("INSERT INTO month(station, year, month, path, path_bytes, size, mtime, sha256, "
                   "outcome, message, days_written, listing_entries, loaded_at) VALUES "
                   "(?, ?, ?, ?, ?, 0, 0, '', ?, ?, ?, ?, '2026-01-01T00:00:00Z')", rows)
    db.executemany("INSERT INTO qc_flag(station, time, element, \"check\", severity, value, "
                   "detail) VALUES (?, ?, ?, ?, ?, ?, ?)", flags)
print("report_bench: 100 x 50 database: %d month rows, %d quality flags" % (len(rows), len(flags)))
PY
t0=$(date +%s%N)
"$archive" report --db big.sqlite --out bigsite >/dev/null
t1=$(date +%s%N)
size=$(wc -c <bigsite/index.html)
awk -v b="$size" -v t="$(( (t1 - t0) / 1000000 ))" 'BEGIN {
  printf "  100 x 50: index.html %d bytes (%.2f MB, %.1f bytes a station-month), report %.3f s\n",
    b, b / 1e6, b / 60000, t / 1000
}'
