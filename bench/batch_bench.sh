#!/bin/sh
# Whole-archive benchmark of the batch converter: a generated archive of station-months
# converted by `convrt-batch -j 1` and with one job per core, into a new folder and again into
# the folder of an earlier run (the outputs already there), each without and with the XLSX
# copies (--xlsx) for the new folder, against a plain `cat` of all the inputs (reading the
# bytes) and a `cp -r` of the archive (reading them and writing as many files). When
# CONVRT_BATCH_FIRST names the convrt-batch of the first version (commit 55100c7, built on its
# own), it is timed on the same archive in the same run, its runs alternating with the others,
# and the ratios to it are shown. Every timed run into a new folder writes into a folder of its
# own that did not exist before, as the copy does, so that no run pays for replacing (and
# freeing) the files of the one before. Prints the median times, the months per second, the
# batch beside the copy and the first version, and what the workbooks cost.
#
# usage: sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-batch` and `monthgen`; MONTHS defaults to 3960
#   (CONVRT_BATCH_BENCH_MONTHS too), RUNS to 5 (CONVRT_BATCH_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; with CONVRT_BATCH_FIRST the loop, which alternates the commands, unless
# CONVRT_BENCH_TIMER says otherwise.
set -eu
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bench_usage "sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]" "$@"
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_BATCH_BENCH_MONTHS:-3960}}
runs=${3:-${CONVRT_BATCH_BENCH_RUNS:-5}}
batch="$build/convrt-batch"
monthgen="$build/monthgen"
cores=$(nproc 2>/dev/null || echo 1)
bench_need batch_bench "$batch" "$monthgen"
first=${CONVRT_BATCH_FIRST:-}
if [ -n "$first" ]; then
  first=$(cd "$(dirname "$first")" && pwd)/$(basename "$first")
  bench_need batch_bench "$first"
  # The two versions' runs alternate, so that a change in the machine's load meets both alike.
  [ -n "${CONVRT_BENCH_TIMER:-}" ] || CONVRT_BENCH_TIMER=loop
fi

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
# Into the folder of an earlier run of the same program: every output is there already.
r1_cmd="'$batch' -j 1 --out again/now archive >/dev/null"
rn_cmd="'$batch' -j $cores --out again/now archive >/dev/null"
f1_cmd="$fresh '$first' -j 1 --out \"\$d\" archive >/dev/null"
fn_cmd="$fresh '$first' -j $cores --out \"\$d\" archive >/dev/null"
q1_cmd="'$first' -j 1 --out again/first archive >/dev/null"
qn_cmd="'$first' -j $cores --out again/first archive >/dev/null"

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
mkdir again
"$batch" --out again/now archive >/dev/null 2>&1 || true
if [ -n "$first" ]; then
  "$first" --out first archive >summary.txt 2>errors.txt || true
  if ! grep -qx "converted: $months" summary.txt || ! diff -r tables first >/dev/null; then
    echo "batch_bench: the first version at $first did not write the same tables:" >&2
    cat summary.txt errors.txt >&2
    exit 1
  fi
  "$first" --out again/first archive >/dev/null 2>&1 || true
fi
echo "batch_bench: $months station-months, $(bench_kib archive) KiB in, $(bench_kib tables) KiB" \
  "of tables and $(find workbooks -name '*.xlsx' -exec du -sk {} + | awk '{ s += $1 } END {
  print s }') KiB of workbooks out; $cores cores; $runs runs each"

if [ -n "$first" ]; then
  bench_time "$runs" 1 cat "$cat_cmd" cp "$cp_cmd" j1 "$j1_cmd" f1 "$f1_cmd" jn "$jn_cmd" \
    fn "$fn_cmd" r1 "$r1_cmd" q1 "$q1_cmd" rn "$rn_cmd" qn "$qn_cmd" x1 "$x1_cmd" xn "$xn_cmd"
else
  bench_time "$runs" 1 cat "$cat_cmd" cp "$cp_cmd" j1 "$j1_cmd" jn "$jn_cmd" r1 "$r1_cmd" \
    rn "$rn_cmd" x1 "$x1_cmd" xn "$xn_cmd"
fi
rm -rf runs again
cat_s=$(bench_median cat)
cp_s=$(bench_median cp)
j1_s=$(bench_median j1)
jn_s=$(bench_median jn)
x1_s=$(bench_median x1)
xn_s=$(bench_median xn)
r1_s=$(bench_median r1)
rn_s=$(bench_median rn)
f1_s=0 fn_s=0 q1_s=0 qn_s=0
if [ -n "$first" ]; then
  f1_s=$(bench_median f1)
  fn_s=$(bench_median fn)
  q1_s=$(bench_median q1)
  qn_s=$(bench_median qn)
fi

printf 'batch_bench: timing by %s\n' "$bench_method"
awk -v n="$months" -v c="$cat_s" -v cp="$cp_s" -v a="$j1_s" -v b="$jn_s" -v xa="$x1_s" -v xb="$xn_s" \
  -v ra="$r1_s" -v rb="$rn_s" -v fa="$f1_s" -v fb="$fn_s" -v qa="$q1_s" -v qb="$qn_s" \
  -v cores="$cores" 'BEGIN {
  jn = sprintf("-j %d", cores)
  row = "  %-34s median %8.3f s  %10.0f months/s  (%s)\n"
  printf "  %-34s median %8.3f s  %10.0f months/s\n", "cat of all inputs", c, n / c
  printf "  %-34s median %8.3f s  %10.0f months/s\n", "cp -r of the archive", cp, n / cp
  first = fa > 0
  printf row, "convrt-batch -j 1", a, n / a, sprintf("%.2f times cp -r%s", a / cp,
    first ? sprintf(", %.3f times the first version", a / fa) : "")
  if (first) printf row, "first version -j 1", fa, n / fa, sprintf("%.2f times cp -r", fa / cp)
  printf row, "convrt-batch " jn, b, n / b, sprintf("%.1f times -j 1, %.2f times cp -r%s", a / b,
    b / cp, first ? sprintf(", %.3f times the first version", b / fb) : "")
  if (first) printf row, "first version " jn, fb, n / fb, sprintf("%.2f times cp -r", fb / cp)
  printf row, "again -j 1 (outputs there)", ra, n / ra,
    first ? sprintf("%.3f times the first version again", ra / qa) : "the same outputs"
  if (first) printf row, "first version again -j 1", qa, n / qa, "its own outputs there"
  printf row, "again " jn " (outputs there)", rb, n / rb,
    first ? sprintf("%.3f times the first version again", rb / qb) : "the same outputs"
  if (first) printf row, "first version again " jn, qb, n / qb, "its own outputs there"
  printf row, "convrt-batch -j 1 --xlsx", xa, n / xa, sprintf("%.1f times plain, %.2f ms a workbook",
    xa / a, (xa - a) * 1000 / n)
  printf row, "convrt-batch " jn " --xlsx", xb, n / xb, sprintf("%.1f times plain", xb / b)
}'
