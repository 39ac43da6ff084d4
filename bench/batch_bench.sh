#!/bin/sh
# Whole-archive benchmark of the batch converter: a generated archive of station-months
# converted by `convrt-batch -j 1` and with one job per core, each without and with the XLSX
# copies (--xlsx), against a plain `cat` of all the inputs as the floor (reading the bytes).
# Prints the median times, the months per second and what the workbooks cost.
#
# usage: sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]
#   BUILD_DIR holds the release binaries `convrt-batch` and `monthgen`; MONTHS defaults to 2000
#   (CONVRT_BATCH_BENCH_MONTHS too), RUNS to 5 (CONVRT_BATCH_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: sh bench/batch_bench.sh BUILD_DIR [MONTHS [RUNS]]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
months=${2:-${CONVRT_BATCH_BENCH_MONTHS:-2000}}
runs=${3:-${CONVRT_BATCH_BENCH_RUNS:-5}}
batch="$build/convrt-batch"
monthgen="$build/monthgen"
cores=$(nproc 2>/dev/null || echo 1)

[ -x "$batch" ] || { echo "batch_bench: no batch converter at $batch" >&2; exit 1; }
[ -x "$monthgen" ] || { echo "batch_bench: no month generator at $monthgen" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cd "$work"
"$monthgen" --archive archive "$months"
# The tables go to their own folder, so that the archive holds only the inputs.
cat_cmd="cat archive/*.DAT >/dev/null"
j1_cmd="'$batch' -j 1 --out tables archive >/dev/null"
jn_cmd="'$batch' -j $cores --out tables archive >/dev/null"
# The runs with workbooks write to a folder of their own: a run without them would remove them
# as stale outputs, and pay for that.
x1_cmd="'$batch' -j 1 --xlsx --out workbooks archive >/dev/null"
xn_cmd="'$batch' -j $cores --xlsx --out workbooks archive >/dev/null"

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
kib() { du -sk "$@" | awk '{ s += $1 } END { print s }'; }
echo "batch_bench: $months station-months, $(kib archive) KiB in, $(kib tables) KiB of tables" \
  "and $(find workbooks -name '*.xlsx' -exec du -sk {} + | awk '{ s += $1 } END { print s }')" \
  "KiB of workbooks out; $cores cores; $runs runs each"

median_s_of_file() {  # one time in nanoseconds per line -> median in seconds
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.6f", m / 1e9 }'
}

if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1; then
  hyperfine --style basic --warmup 1 --runs "$runs" --export-csv times.csv \
    -n cat "$cat_cmd" -n j1 "$j1_cmd" -n jn "$jn_cmd" -n x1 "$x1_cmd" -n xn "$xn_cmd" \
    >hyperfine.txt 2>&1 || {
    cat hyperfine.txt >&2
    exit 1
  }
  # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
  median_of() { awk -F, -v n="$1" '$1 == n { print $4 }' times.csv; }
  cat_s=$(median_of cat)
  j1_s=$(median_of j1)
  jn_s=$(median_of jn)
  x1_s=$(median_of x1)
  xn_s=$(median_of xn)
  method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
else
  # Alternating runs, so that a change in the machine's load meets every command alike.
  : >cat.ns
  : >j1.ns
  : >jn.ns
  : >x1.ns
  : >xn.ns
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    sh -c "$cat_cmd"
    t1=$(date +%s%N)
    sh -c "$j1_cmd"
    t2=$(date +%s%N)
    sh -c "$jn_cmd"
    t3=$(date +%s%N)
    sh -c "$x1_cmd"
    t4=$(date +%s%N)
    sh -c "$xn_cmd"
    t5=$(date +%s%N)
    echo $((t1 - t0)) >>cat.ns
    echo $((t2 - t1)) >>j1.ns
    echo $((t3 - t2)) >>jn.ns
    echo $((t4 - t3)) >>x1.ns
    echo $((t5 - t4)) >>xn.ns
    i=$((i + 1))
  done
  cat_s=$(median_s_of_file cat.ns)
  j1_s=$(median_s_of_file j1.ns)
  jn_s=$(median_s_of_file jn.ns)
  x1_s=$(median_s_of_file x1.ns)
  xn_s=$(median_s_of_file xn.ns)
  method="date +%s%N loop, each time including one sh -c start-up"
fi

printf 'batch_bench: timing by %s\n' "$method"
awk -v n="$months" -v c="$cat_s" -v a="$j1_s" -v b="$jn_s" -v xa="$x1_s" -v xb="$xn_s" \
  -v cores="$cores" 'BEGIN {
  jn = sprintf("-j %d", cores)
  printf "  %-30s median %8.3f s  %10.0f months/s\n", "cat of all inputs", c, n / c
  printf "  %-30s median %8.3f s  %10.0f months/s\n", "convrt-batch -j 1", a, n / a
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times plain, %.2f ms a workbook)\n",
    "convrt-batch -j 1 --xlsx", xa, n / xa, xa / a, (xa - a) * 1000 / n
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times -j 1)\n",
    "convrt-batch " jn, b, n / b, a / b
  printf "  %-30s median %8.3f s  %10.0f months/s  (%.1f times plain)\n",
    "convrt-batch " jn " --xlsx", xb, n / xb, xb / b
}'
