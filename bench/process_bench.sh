#!/bin/sh
# Whole-process benchmark of one month: the release converter on the sample month, run many
# times, against a plain `cp` of the same input file as the floor (starting a process, reading
# and writing the bytes). Prints both medians, their ratio and the peak memory of a run.
#
# usage: sh bench/process_bench.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds the release binary `convrt`; RUNS defaults to 300 (CONVRT_BENCH_RUNS too).
# Uses hyperfine when installed (and CONVRT_BENCH_TIMER is not "loop"), otherwise a loop timed
# with `date +%s%N`; peak memory through
# /usr/bin/time -v, otherwise through getrusage in a small python3 wrapper.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$here/lib.sh"

bench_usage "sh bench/process_bench.sh BUILD_DIR [RUNS]" "$@"
root=$(dirname "$here")
build=$(cd "$1" && pwd)
runs=${2:-${CONVRT_BENCH_RUNS:-300}}
convrt="$build/convrt"
sample="$root/examples/S7450001.DAT"
name=S7450001.DAT

[ -x "$convrt" ] || { echo "process_bench: no converter at $convrt" >&2; exit 1; }
[ -f "$sample" ] || { echo "process_bench: no sample month at $sample" >&2; exit 1; }

bench_workdir process-bench
cp "$sample" "$name"
# The operator's typed answer: the name of the input file on the converter's standard input.
printf '%s\n' "$name" >typed.txt

# One checked run first, so that a broken build is not timed.
"$convrt" <typed.txt >screen.txt 2>errors.txt || true
if ! grep -q "End Of Program With Successful" screen.txt; then
  echo "process_bench: the converter did not convert the sample month:" >&2
  cat errors.txt >&2
  exit 1
fi
table_lines=$(wc -l <S7450001.EXL)
echo "process_bench: sample $(wc -c <"$name") bytes in, $(wc -c <S7450001.EXL) bytes" \
  "($table_lines lines) out; $runs runs each"

convrt_cmd="'$convrt' <typed.txt >/dev/null"
cp_cmd="cp $name copy.DAT"

# Both commands run through the same shell; hyperfine subtracts the shell's start-up time from
# every measurement, so its medians are those of the commands alone.
bench_time "$runs" 30 convrt "$convrt_cmd" cp "$cp_cmd"
convrt_ms=$(awk -v s="$(bench_median convrt)" 'BEGIN { printf "%.3f", s * 1000 }')
cp_ms=$(awk -v s="$(bench_median cp)" 'BEGIN { printf "%.3f", s * 1000 }')

ratio=$(awk -v a="$convrt_ms" -v b="$cp_ms" 'BEGIN { printf "%.2f", a / b }')
printf 'process_bench: timing by %s\n' "$bench_method"
printf '  convrt one month   median %8.3f ms\n' "$convrt_ms"
printf '  cp of the input    median %8.3f ms\n' "$cp_ms"
printf '  ratio convrt / cp         %8s   (target: 2.00 or less)\n' "$ratio"

# Peak resident memory: the largest of five runs of each command.
peak_kib() {  # command line -> maximum resident set size in KiB, "?" when not measured
  best=0
  for _ in 1 2 3 4 5; do
    kib=$(bench_peak_kib sh -c "exec $1")
    [ "$kib" = "?" ] && { echo "?"; return; }
    [ "$kib" -gt "$best" ] && best=$kib
  done
  echo "$best"
}
convrt_kib=$(peak_kib "$convrt_cmd")
cp_kib=$(peak_kib "$cp_cmd")
if [ "$convrt_kib" = "?" ]; then
  echo "  peak memory: not measured (neither /usr/bin/time nor python3 is installed)"
else
  awk -v c="$convrt_kib" -v p="$cp_kib" 'BEGIN {
    printf "  peak RSS convrt %6d KiB (%.2f MiB; target: under 4 MiB), cp %6d KiB\n",
      c, c / 1024, p }'
fi
