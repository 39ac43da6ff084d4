# Shared pieces of the whole-process benchmarks (bench/*_bench.sh), for POSIX sh. A script
# sources it before it changes folder:
#
#   . "$(cd "$(dirname "$0")" && pwd)/lib.sh"
#
# bench_usage USAGE ARG...       exits 2 with "usage: USAGE" on standard error unless at least
#                                one ARG is given (pass the script's "$@")
# bench_need NAME PROGRAM...     exits 1 with "NAME: no program at PROGRAM" unless every
#                                PROGRAM is an executable file
# bench_workdir NAME             makes a fresh temporary folder ($TMPDIR or /tmp), changes into
#                                it and removes it when the script ends; sets $work
# bench_time RUNS WARMUP NAME COMMAND [NAME COMMAND]...
#                                runs every shell COMMAND RUNS times: by hyperfine when it is
#                                installed and CONVRT_BENCH_TIMER is not "loop" (WARMUP runs
#                                first, the shell's start-up subtracted), otherwise in a loop
#                                timed with `date +%s%N` that alternates the commands, so that a
#                                change in the machine's load meets every command alike (no
#                                warm-up). Every run starts after a `sync` (not timed), so that
#                                none pays for writing out what the run before it left in the
#                                page cache. Sets $bench_method to how it timed. NAME is a word
#                                of letters, digits and _. Writes its files into the current
#                                folder. Exits 1 with hyperfine's output when hyperfine fails.
# bench_median NAME              the median time of NAME of the last bench_time, in seconds
# bench_peak_kib PROGRAM [ARG]...
#                                the peak resident memory in KiB of one run of PROGRAM (output
#                                discarded, exit status ignored): by /usr/bin/time -v, else by
#                                python3's getrusage of the child, else "?"
# bench_kib PATH...              the disk use of the PATHs in KiB (du -sk, summed)
# bench_sql DATABASE QUERY       the first column of the first row of QUERY (python3's sqlite3)

bench_usage() {
  bench_usage_text=$1
  shift
  if [ $# -lt 1 ]; then
    echo "usage: $bench_usage_text" >&2
    exit 2
  fi
}

bench_need() {
  need_name=$1
  shift
  for need_program in "$@"; do
    [ -x "$need_program" ] || {
      echo "$need_name: no program at $need_program" >&2
      exit 1
    }
  done
}

bench_workdir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-$1.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 1' HUP INT TERM
  cd "$work" || exit 1
}

# The median of a file of times in nanoseconds, one a line, in seconds.
bench_median_of_file() {
  sort -n "$1" | awk '{ t[NR] = $1 } END {
    if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2;
    printf "%.6f", m / 1e9 }'
}

bench_time() {
  time_runs=$1
  time_warmup=$2
  shift 2
  if [ "${CONVRT_BENCH_TIMER:-}" != loop ] && command -v hyperfine >/dev/null 2>&1; then
    bench_timer=hyperfine
    # The NAME COMMAND pairs become hyperfine's -n NAME COMMAND, rotated through "$@".
    time_left=$#
    while [ "$time_left" -gt 0 ]; do
      time_name=$1
      time_cmd=$2
      shift 2
      set -- "$@" -n "$time_name" "$time_cmd"
      time_left=$((time_left - 2))
    done
    hyperfine --style basic --warmup "$time_warmup" --runs "$time_runs" --prepare sync \
      --export-csv times.csv "$@" >hyperfine.txt 2>&1 || {
      cat hyperfine.txt >&2
      exit 1
    }
    # shellcheck disable=SC2034  # read by the scripts
    bench_method="hyperfine $(hyperfine --version | awk '{ print $2 }'), shell start-up subtracted"
    return 0
  fi
  bench_timer=loop
  time_name=
  for time_arg in "$@"; do
    if [ -z "$time_name" ]; then
      time_name=$time_arg
      : >"$time_name.ns"
    else
      time_name=
    fi
  done
  time_i=0
  while [ "$time_i" -lt "$time_runs" ]; do
    time_name=
    for time_arg in "$@"; do
      if [ -z "$time_name" ]; then
        time_name=$time_arg
        continue
      fi
      sync
      time_t0=$(date +%s%N)
      sh -c "$time_arg"
      time_t1=$(date +%s%N)
      echo $((time_t1 - time_t0)) >>"$time_name.ns"
      time_name=
    done
    time_i=$((time_i + 1))
  done
  # shellcheck disable=SC2034  # read by the scripts
  bench_method="date +%s%N loop, each time including one sh -c start-up"
}

bench_median() {
  if [ "$bench_timer" = hyperfine ]; then
    # CSV columns: command, mean, stddev, median, user, system, min, max (seconds).
    awk -F, -v n="$1" '$1 == n { print $4 }' times.csv
  else
    bench_median_of_file "$1.ns"
  fi
}

bench_peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -v "$@" 2>&1 >/dev/null |
      awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  elif command -v python3 >/dev/null 2>&1; then
    python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  else
    echo "?"
  fi
}

bench_kib() {
  du -sk "$@" | awk '{ s += $1 } END { print s }'
}

bench_sql() {
  python3 -c '
import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(sys.argv[2]).fetchone()[0])' "$1" "$2"
}
