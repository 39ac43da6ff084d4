#!/bin/sh
# The archive on a PostgreSQL server beside the SQLite file: a first load of a generated
# archive into each (the target: the server within 2 times SQLite), four loads at once of four
# parts of it against one load of the whole into the server, a check of the loaded archive
# from each, and its export from each as CSV and as netCDF. The server is one of its own: initdb and pg_ctl in a temporary folder, on a Unix
# socket there only, run as user nobody when the script runs as root, stopped at the end.
#
# usage: sh bench/pg_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-archive` and `monthgen`; MONTHS defaults to
#   4000 (CONVRT_PG_BENCH_MONTHS too), RUNS to 3 (CONVRT_PG_BENCH_RUNS too). The server's
#   programs come from /usr/lib/postgresql/15/bin (CONVRT_PG_BIN too); without them the
#   benchmark is skipped.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/pg_bench.sh BUILD_DIR [MONTHS [RUNS]]" "$@"
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_PG_BENCH_MONTHS:-4000}}
runs=${3:-${CONVRT_PG_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
monthgen="$build/monthgen"
pgbin=${CONVRT_PG_BIN:-/usr/lib/postgresql/15/bin}
bench_need pg_bench "$archive" "$monthgen"
if [ ! -x "$pgbin/initdb" ] || [ ! -x "$pgbin/pg_ctl" ] || [ ! -x "$pgbin/psql" ]; then
  echo "pg_bench: no PostgreSQL server programs in $pgbin (apt-get install postgresql-15); skipped"
  exit 0
fi

bench_workdir pg-bench
pgroot=$(mktemp -d "${TMPDIR:-/tmp}/convrt-pg-bench.XXXXXX")
port=54329
# PostgreSQL refuses to run as root.
as_server() {
  if [ "$(id -u)" = 0 ]; then
    (cd "$pgroot" && runuser -u nobody -- "$@")
  else
    "$@"
  fi
}
stop_server() {
  as_server "$pgbin/pg_ctl" -D "$pgroot/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pgroot"
}
trap 'stop_server; rm -rf "$work"' EXIT
[ "$(id -u)" = 0 ] && chown nobody "$pgroot"
as_server "$pgbin/initdb" -D "$pgroot/data" -U postgres -A trust -E UTF8 --locale=C \
  --no-sync >"$work/initdb.txt" 2>&1 || {
  cat "$work/initdb.txt" >&2
  exit 1
}
as_server "$pgbin/pg_ctl" -D "$pgroot/data" -l "$pgroot/log" -w \
  -o "-c listen_addresses='' -k $pgroot -p $port" start >/dev/null || {
  cat "$pgroot/log" >&2
  exit 1
}
unset PGPASSWORD PGOPTIONS
psql_run() {
  "$pgbin/psql" -h "$pgroot" -p "$port" -U postgres -d postgres -qAt "$@"
}
location() {
  echo "postgresql:host=$pgroot port=$port user=postgres dbname=$1"
}
# A fresh empty database named $1.
fresh_cmd() {
  echo "'$pgbin/psql' -h '$pgroot' -p $port -U postgres -d postgres -qAt -c 'DROP DATABASE IF EXISTS $1' -c 'CREATE DATABASE $1'"
}

"$monthgen" --archive archive "$months"
# Four parts of the archive, a file in every fourth place each.
i=0
mkdir part1 part2 part3 part4
for f in archive/*.DAT; do
  ln "$f" "part$((i % 4 + 1))/"
  i=$((i + 1))
done

# Checked runs first, so that a broken build is not timed; they also make the archives the
# checks read.
"$archive" load --db loaded.sqlite archive >summary.txt 2>errors.txt || true
sh -c "$(fresh_cmd loaded)"
"$archive" load --db "$(location loaded)" archive >pg_summary.txt 2>pg_errors.txt || true
for s in summary.txt pg_summary.txt; do
  if ! grep -qx "new: $months" "$s"; then
    echo "pg_bench: a load did not load the archive:" >&2
    cat summary.txt errors.txt pg_summary.txt pg_errors.txt >&2
    exit 1
  fi
done
echo "pg_bench: $months station-months, $(bench_kib archive) KiB in; SQLite file" \
  "$(bench_kib loaded.sqlite) KiB, PostgreSQL database" \
  "$(($(psql_run -c "SELECT pg_database_size('loaded')") / 1024)) KiB; $runs runs each"

sqlite_cmd="rm -f first.sqlite first.sqlite-wal first.sqlite-shm && '$archive' load --db first.sqlite archive >/dev/null"
pg_cmd="$(fresh_cmd first) && '$archive' load --db '$(location first)' archive >/dev/null"
four_cmd="$(fresh_cmd four) && for k in 1 2 3 4; do '$archive' load --db '$(location four)' part\$k >/dev/null & done; wait"
bench_time "$runs" 0 sqlite "$sqlite_cmd" pg "$pg_cmd" four "$four_cmd"
sqlite_s=$(bench_median sqlite)
pg_s=$(bench_median pg)
four_s=$(bench_median four)
four_months=$(psql_run -d four -c "SELECT count(*) FROM month")
if [ "$four_months" != "$months" ]; then
  echo "pg_bench: the four loads at once left $four_months months, not $months" >&2
  exit 1
fi

printf 'pg_bench: timing by %s\n' "$bench_method"
awk -v n="$months" -v s="$sqlite_s" -v p="$pg_s" -v f="$four_s" 'BEGIN {
  printf "  first load into SQLite          median %8.3f s  %7.0f months/s\n", s, n / s
  printf "  first load into PostgreSQL      median %8.3f s  %7.0f months/s  (%.2f times" \
         " SQLite; target 2)\n", p, n / p, p / s
  printf "  four loads at once of 4 parts   median %8.3f s  %7.0f months/s  (%.2f times one" \
         " load of the whole)\n", f, n / f, f / p
}'

# The check of the loaded archive from each: checked first (both must say the same), then timed.
for side in sqlite pg; do
  db=loaded.sqlite
  [ "$side" = pg ] && db=$(location loaded)
  "$archive" check --db "$db" >"${side}_check.txt" 2>&1 || {
    echo "pg_bench: the check from $side failed:" >&2
    cat "${side}_check.txt" >&2
    exit 1
  }
done
if ! cmp -s sqlite_check.txt pg_check.txt; then
  echo "pg_bench: the check from PostgreSQL said other than the check from SQLite:" >&2
  diff sqlite_check.txt pg_check.txt >&2 || true
  exit 1
fi
check_sqlite="'$archive' check --db loaded.sqlite >/dev/null 2>&1"
check_pg="'$archive' check --db '$(location loaded)' >/dev/null 2>&1"
bench_time "$runs" 1 check_sqlite "$check_sqlite" check_pg "$check_pg"
awk -v s="$(bench_median check_sqlite)" -v p="$(bench_median check_pg)" -v n="$months" 'BEGIN {
  printf "  check from SQLite               median %8.3f s  %7.0f months/s\n", s, n / s
  printf "  check from PostgreSQL           median %8.3f s  %7.0f months/s  (%.2f times" \
         " SQLite)\n", p, n / p, p / s
}'

# The export from each as CSV and as netCDF (all cores, the export's default), of an archive of
# as many months laid out as stations' records (monthgen --stations --years, with its stations
# file: the export writes every station's whole period, so the benchmark archive's months
# scattered over 900 stations and a century would time the writing of empty hours).
exp_stations=$((months / 204))
[ "$exp_stations" -lt 1 ] && exp_stations=1
"$monthgen" --archive exp --stations "$exp_stations" --years 1992-2008 >/dev/null
exp_months=$(find exp -name 'S*.DAT' | wc -l)
sh -c "$(fresh_cmd exported)"
for db in exported.sqlite "$(location exported)"; do
  "$archive" load --db "$db" --stations exp/stations.csv exp >/dev/null 2>"load-errors.txt" || {
    echo "pg_bench: the export's archive did not load into $db:" >&2
    cat load-errors.txt >&2
    exit 1
  }
done
for format in csv netcdf; do
  for db in exported.sqlite "$(location exported)"; do
    "$archive" export --db "$db" --"$format" "out-$format" >export.txt 2>&1 || {
      echo "pg_bench: the $format export from $db failed:" >&2
      cat export.txt >&2
      exit 1
    }
    rm -rf "out-$format"
  done
done
# The server's vacuum of the freshly loaded tables (autovacuum starts within a minute of a load
# and rewrites every page it has not seen) would otherwise run under the timed exports: it is
# done here first, as a server whose archive has settled has it done.
for db in loaded first four exported; do
  psql_run -d "$db" -c "VACUUM (ANALYZE)"
done
at_pg="--db '$(location exported)'"
export_csv_sqlite="rm -rf t && '$archive' export --db exported.sqlite --csv t >/dev/null"
export_csv_pg="rm -rf t && '$archive' export $at_pg --csv t >/dev/null"
export_nc_sqlite="rm -rf t && '$archive' export --db exported.sqlite --netcdf t >/dev/null"
export_nc_pg="rm -rf t && '$archive' export $at_pg --netcdf t >/dev/null"
bench_time "$runs" 1 export_csv_sqlite "$export_csv_sqlite" export_csv_pg "$export_csv_pg" \
  export_nc_sqlite "$export_nc_sqlite" export_nc_pg "$export_nc_pg"
echo "  export: $exp_months station-months of $exp_stations stations (1992-2008)"
awk -v n="$exp_months" -v cs="$(bench_median export_csv_sqlite)" \
  -v cp="$(bench_median export_csv_pg)" -v ns="$(bench_median export_nc_sqlite)" \
  -v np="$(bench_median export_nc_pg)" 'BEGIN {
  printf "  CSV export from SQLite          median %8.3f s  %7.0f months/s\n", cs, n / cs
  printf "  CSV export from PostgreSQL      median %8.3f s  %7.0f months/s  (%.2f times" \
         " SQLite)\n", cp, n / cp, cp / cs
  printf "  netCDF export from SQLite       median %8.3f s  %7.0f months/s\n", ns, n / ns
  printf "  netCDF export from PostgreSQL   median %8.3f s  %7.0f months/s  (%.2f times" \
         " SQLite)\n", np, n / np, np / ns
}'
