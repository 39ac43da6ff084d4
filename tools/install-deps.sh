#!/bin/sh
# Installs the Debian packages the build, the tests and the spreadsheet output need, when any
# is missing (the archive database, netCDF, the analysis read-backs and the browser tests
# too, and the PostgreSQL server and libpq of the server archive's tests). Needs root (or
# sudo) only when something must be installed.
set -e
PACKAGES="cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev clang clang-tidy \
libclang-rt-14-dev libcli11-dev libxlsxwriter-dev python3 python3-openpyxl zlib1g-dev \
libsqlite3-dev sqlite3 libnetcdf-dev netcdf-bin udunits-bin libudunits2-dev python3-pandas \
python3-xarray python3-netcdf4 python3-numpy chromium hyperfine time cdo nco postgresql-15 \
libpq-dev"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "install-deps: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "install-deps: these packages are missing and this user cannot install them:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || { echo "install-deps: apt-get update failed" >&2; exit 1; }
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing >/dev/null || {
  echo "install-deps: could not install:$missing" >&2
  exit 1
}
