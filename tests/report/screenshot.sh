#!/bin/sh
# The picture of the inventory in the documentation: the bundled example archive loaded into a
# temporary database, checked, reported, and the inventory page photographed by headless
# Chromium at 1200 x 800.
#
# usage: sh tests/report/screenshot.sh BUILD_DIR [PNG]
#   BUILD_DIR holds `convrt-archive`; PNG defaults to docs/report-inventory.png. The browser is
#   $CHROMIUM, else chromium on PATH.
set -eu

if [ $# -lt 1 ]; then
  echo "usage: sh tests/report/screenshot.sh BUILD_DIR [PNG]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
png=${2:-$root/docs/report-inventory.png}
case $png in /*) ;; *) png=$(pwd)/$png ;; esac
browser=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$browser" ] || { echo "screenshot: no Chromium (set CHROMIUM)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/convrt-report-shot.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
# From the root, so that the pages show the archive's paths as a user would type them.
(cd "$root" && "$build/convrt-archive" load --db "$work/a.sqlite" \
  --stations examples/archive/stations.csv examples/archive >/dev/null 2>&1) ||
  true # the archive has its cancelled and failed months on purpose
"$build/convrt-archive" check --db "$work/a.sqlite" >/dev/null
"$build/convrt-archive" report --db "$work/a.sqlite" --out "$work/site" >/dev/null
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="--no-sandbox"
mkdir -p "$(dirname "$png")"
# shellcheck disable=SC2086
"$browser" --headless --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync $sandbox \
  --user-data-dir="$work/profile" --hide-scrollbars --window-size=1200,800 \
  --screenshot="$png" "file://$work/site/index.html" >/dev/null 2>&1
echo "screenshot: $png"
