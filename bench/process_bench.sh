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

if [ $# -lt 1 ]; then
  echo "usage: sh bench/process_bench.sh BUILD_DIR [RUNS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "$1" && pwd)
runs=${2:-${CONVRT_BENCH_RUNS:-300}}
convrt="$build/convrt"
sample="$root/examples/S7450001.DAT"
name=S7450001.DAT

[ -x "$convrt" ] || { echo "process_bench: no converter at $convrt" >&2; exit 1; }
[ -f "$sample" ] || { echo "process_bench: no sample month at $sample" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-process-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp "$sample" "$work/$name"
# The operator's typed answer: the name of the input file on the converter's standard input.
printf '%s\n' "$name" >"$work/typed.txt"
cd "$work"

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

median_ms_of_file() {  # one time in nanoseconds per line -> median in milliseconds
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.3f", m / 1e6 }'
}

if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1 &&
  command -v jq >/dev/null 2>&1; then
  # Both commands run through the same shell; hyperfine subtracts the shell's start-up time
  # from every measurement, so the medians are those of the commands alone.
  hyperfine --style basic --warmup 30 --runs "$runs" --export-json times.json \
    -n convrt "$convrt_cmd" -n cp "$cp_cmd" >hyperfine.txt 2>&1 || {
    cat hyperfine.txt >&2
    exit 1
  }
  convrt_ms=$(jq -r '.results[] | select(.command == "convrt") | .median * 1000' times.json)
  cp_ms=$(jq -r '.results[] | select(.command == "cp") | .median * 1000' times.json)
  method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
else
  # Alternating runs, so that a change in the machine's load meets both commands alike.
  : >convrt.ns
  : >cp.ns
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(date +%s%N)
    sh -c "$convrt_cmd"
    t1=$(date +%s%N)
    sh -c "$cp_cmd"
    t2=$(date +%s%N)
    echo $((t1 - t0)) >>convrt.ns
    echo $((t2 - t1)) >>cp.ns
    i=$((i + 1))
  done
  convrt_ms=$(median_ms_of_file convrt.ns)
  cp_ms=$(median_ms_of_file cp.ns)
  method="date +%s%N loop, each time including one sh -c start-up"
fi

ratio=$(awk -v a="$convrt_ms" -v b="$cp_ms" 'BEGIN { printf "%.2f", a / b }')
printf 'process_bench: timing by %s\n' "$method"
printf '  convrt one month   median %8.3f ms\n' "$convrt_ms"
printf '  cp of the input    median %8.3f ms\n' "$cp_ms"
printf '  ratio convrt / cp         %8s   (target: 2.00 or less)\n' "$ratio"

# Peak resident memory: the largest of five runs of each command.
peak_kib() {  # command line -> maximum resident set size in KiB
  best=0
  for _ in 1 2 3 4 5; do
    if [ -x /usr/bin/time ]; then
      kib=$(/usr/bin/time -v sh -c "exec $1" 2>&1 >/dev/null |
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')
    elif command -v python3 >/dev/null 2>&1; then
      kib=$(python3 -c 'import resource, subprocess, sys
subprocess.run(["sh", "-c", "exec " + sys.argv[1]], stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$1")
    else
      echo "-"
      return
    fi
    [ "$kib" -gt "$best" ] && best=$kib
  done
  echo "$best"
}
convrt_kib=$(peak_kib "$convrt_cmd")
cp_kib=$(peak_kib "$cp_cmd")
if [ "$convrt_kib" = "-" ]; then
  echo "  peak memory: not measured (neither /usr/bin/time nor python3 is installed)"
else
  awk -v c="$convrt_kib" -v p="$cp_kib" 'BEGIN {
    printf "  peak RSS convrt %6d KiB (%.2f MiB; target: under 4 MiB), cp %6d KiB\n",
      c, c / 1024, p }'
fi
