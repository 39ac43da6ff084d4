#!/bin/sh
# Peak memory of convrt on a 1 GiB input file without any line end: the record is read only as
# far as its 200 columns and the rest is skipped without being held, so the peak stays small.
# Usage: sh bench/memory_check.sh [folder with the convrt binary] (default build/release)
set -e
BIN=$(cd "${1:-build/release}" && pwd)/convrt
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
cd "$DIR"
# One record whose key columns are right for January 2000 of station 745, then 1 GiB of data.
{ printf '24874500010100'; head -c 1073741824 /dev/zero | tr '\0' 'x'; } > S7450001.DAT
ls -l S7450001.DAT
if [ -x /usr/bin/time ]; then
  echo S7450001.DAT | /usr/bin/time -f "peak RSS %M KiB, %e s" "$BIN" listing.lst
else
  echo S7450001.DAT | "$BIN" listing.lst
  echo "(no /usr/bin/time: peak memory not measured)"
fi
