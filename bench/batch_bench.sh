#!/bin/sh
# Whole-archive benchmark of the batch converter: a generated archive of station-months
# converted by `convrt-batch -j 1` and with one job per core, each without and with the XLSX
# copies (--xlsx), against a plain `cat` of all the inputs (reading the bytes) and a `cp -r` of
# the archive (reading them and writing as many files). Every timed run writes into a folder of
# its own that did not exist before, as the copy does, so that no run pays for replacing (and
# freeing) the files of the one before. Prints the median times, the months per second, the
# batch beside the copy and what the workbooks cost.
#
# usage: sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-batch` and `monthgen`; MONTHS defaults to 2000
#   (CONVRT_BATCH_BENCH_MONTHS too), RUNS to 5 (CONVRT_BATCH_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]" "$@"
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_BATCH_BENCH_MONTHS:-2000}}
runs=${3:-${CONVRT_BATCH_BENCH_RUNS:-5}}
batch="$build/convrt-batch"
monthgen="$build/monthgen"
cores=$(nproc 2>/dev/null || echo 1)
bench_need batch_bench "$batch" "$monthgen"

bench_workdir batch-bench
"$monthgen" --archive archive "$months"
# The outputs go to a new folder under runs/ each time, so that the archive holds only the
# inputs and every run starts from nothing; the folders are removed after the timing.
mkdir runs
fresh='d=$(mktemp -d runs/XXXXXX) &&'
cat_cmd="cat archive/*.DAT >/dev/null"
cp_cmd="$fresh cp -r archive \"\$d/\""
j1_cmd="$fresh '$batch' -j 1 --out \"\$d\" archive >/dev/null"
jn_cmd="$fresh '$batch' -j $cores --out \"\$d\" archive >/dev/null"
x1_cmd="$fresh '$batch' -j 1 --xlsx --out \"\$d\" archive >/dev/null"
xn_cmd="$fresh '$batch' -j $cores --xlsx --out \"\$d\" archive >/dev/null"

# One checked run first, so that a broken build is not timed.
"$batch" --out tables archive >summary.txt 2>errors.txt || true
if ! grep -qx "converted: $months" summary.txt; then
  echo "batch_bench: the batch converter did not convert the archive:" >&2
  cat summary.txt errors.txt >&2
  exit 1
fi
"$batch" --xlsx --out workbooks archive >summary.txt 2>errors.txt || true
workbooks=$(find workbooks -name '*.xlsx' | wc -l)
if ! grep -qx "converted: $months" summary.txt || [ "$workbooks" -ne "$months" ]; then
  echo "batch_bench: the batch converter did not write a workbook per month:" >&2
  cat summary.txt errors.txt >&2
  exit 1
fi
echo "batch_bench: $months station-months, $(bench_kib archive) KiB in, $(bench_kib tables) KiB" \
  "of tables and $(find workbooks -name '*.xlsx' -exec du -sk {} + | awk '{ s += $1 } END {
  print s }') KiB of workbooks out; $cores cores; $runs runs each"

bench_time "$runs" 1 cat "$cat_cmd" cp "$cp_cmd" j1 "$j1_cmd" jn "$jn_cmd" x1 "$x1_cmd" \
  xn "$xn_cmd"
rm -rf runs
cat_s=$(bench_median cat)
cp_s=$(bench_median cp)
j1_s=$(bench_median j1)
jn_s=$(bench_median jn)
x1_s=$(bench_median x1)
xn_s=$(bench_median xn)

printf 'batch_bench: timing by %s\n' "$bench_method"
awk -v n="$months" -v c="$cat_s" -v cp="$cp_s" -v a="$j1_s" -v b="$jn_s" -v xa="$x1_s" -v xb="$xn_s" \
  -v cores="$cores" 'BEGIN {
  jn = sprintf("-j %d", cores)
  printf "  %-30s median %8.3f s  %10.0f months/s\n", "cat of all inputs", c, n / c
  printf "  %-30s median %8.3f s  %10.0f months/s\n", "cp -r of the archive", cp, n / cp
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.2f times cp -r)\n", "convrt-batch -j 1", a,
    n / a, a / cp
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times plain, %.2f ms a workbook)\n",
    "convrt-batch -j 1 --xlsx", xa, n / xa, xa / a, (xa - a) * 1000 / n
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times -j 1, %.2f times cp -r)\n",
    "convrt-batch " jn, b, n / b, a / b, b / cp
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times plain)\n",
    "convrt-batch " jn " --xlsx", xb, n / xb, xb / b
}'
