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
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/archive_bench.sh BUILD_DIR [MONTHS [RUNS]]" "$@"
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_ARCHIVE_BENCH_MONTHS:-4000}}
runs=${3:-${CONVRT_ARCHIVE_BENCH_RUNS:-3}}
archive="$build/convrt-archive"
batch="$build/convrt-batch"
monthgen="$build/monthgen"
cores=$(nproc 2>/dev/null || echo 1)
small=$((months / 10))
bench_need archive_bench "$archive" "$batch" "$monthgen"

bench_workdir archive-bench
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
rows=$(bench_sql loaded.sqlite "SELECT (SELECT count(*) FROM month) + (SELECT count(*) FROM
  observation) + (SELECT count(*) FROM daily) + (SELECT count(*) FROM soil) + (SELECT count(*)
  FROM diagnostic)")
echo "archive_bench: $months station-months, $(bench_kib archive) KiB in," \
  "database $(bench_kib loaded.sqlite) KiB, $rows rows; $cores cores;" \
  "$runs runs each"

first_cmd="rm -f first.sqlite first.sqlite-wal first.sqlite-shm && '$archive' load --db first.sqlite archive >/dev/null"
batch_cmd="'$batch' --out tables archive >/dev/null"
again_cmd="'$archive' load --db loaded.sqlite archive >/dev/null"

bench_time "$runs" 1 first "$first_cmd" batch "$batch_cmd" again "$again_cmd"
first_s=$(bench_median first)
batch_s=$(bench_median batch)
again_s=$(bench_median again)

# Peak resident memory (KiB) of a first load of archive $1 into a fresh database.
peak_kib() {
  rm -f peak.sqlite peak.sqlite-wal peak.sqlite-shm
  bench_peak_kib "$archive" load --db peak.sqlite "$1"
}
peak_small=$(peak_kib small)
peak_all=$(peak_kib archive)

printf 'archive_bench: timing by %s\n' "$bench_method"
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
