#!/bin/sh
# Checks the walls between the rooms: no file of the archive tools' rooms includes a header of
# the batch converter (batch/), and only the rooms that parse a command line or write a workbook
# include CLI11 or libxlsxwriter. Prints every include that breaks a wall and exits 1; exits 0
# when there is none.
# Usage: sh tools/check-rooms.sh [SOURCE_ROOT]   (default: the tree this script is in)
root=${1:-"$(dirname "$0")/.."}
cd "$root" || exit 2
status=0
for room in archive export qc report store steward products cli; do
  [ -d "src/$room" ] || continue
  if grep -rn --include='*.cc' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"batch/' "src/$room"; then
    status=1
  fi
done
for room in src/*/; do
  case "$room" in
  src/batch/ | src/cli/) continue ;;
  esac
  if grep -rn --include='*.cc' --include='*.h' -e '#[[:space:]]*include[[:space:]]*<CLI/' -e '#[[:space:]]*include[[:space:]]*<xlsxwriter' "$room"; then
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "check-rooms: the includes above cross a wall between the rooms" >&2
fi
exit "$status"
