#!/usr/bin/python3
"""Reads the export files the way their users do (pandas, xarray, netCDF4) and prints what it
finds, one fact per line, for the GoogleTest tests to compare with their expectations.

  readback.py csv FILE KEY       pandas.read_csv(FILE, parse_dates=[KEY]); then one query a
                                 line on standard input, "KEY_VALUE COLUMN", answered as
                                 "KEY_VALUE COLUMN VALUE"
  readback.py netcdf FILE        structure (variables, dimensions, attributes) through
                                 netCDF4, decoded times through xarray; then queries
                                 "VARIABLE TIME [DEPTH]" answered as "VARIABLE TIME [DEPTH] VALUE"
  readback.py datapackage DIR    DIR/datapackage.json with the CSV files it describes: per
                                 resource whether its fields are the file's columns in order,
                                 its rows (pandas), and "unit RESOURCE FIELD UNIT" per unit
  readback.py network DIR        every network_*.nc in DIR against the station files S*_*.nc
                                 beside it (xarray; the station files also through
                                 open_mfdataset): value by value on the common time axis,
                                 missing and "absent" outside a station's months
  readback.py compare DB DIR FORMAT
                                 every station's export files in DIR (csv, netcdf or rclimdex)
                                 against the database DB, read with the sqlite3 module

Values print as repr(float) (or the text of a text column), "nan" for a missing value.
"""
import math
from fractions import Fraction
import sqlite3
import sys

import numpy as np
import pandas as pd


def value_text(v):
    if isinstance(v, str):
        return v
    if v is None:
        return "nan"
    f = float(v)
    return "nan" if math.isnan(f) else repr(f)


def read_csv(path, key):
    frame = pd.read_csv(path, parse_dates=[key])
    print("rows", len(frame))
    print("key_dtype", frame[key].dtype)
    print("key_unique_rising", int(frame[key].is_unique and frame[key].is_monotonic_increasing))
    for col in frame.columns:
        print("column", col, frame[col].dtype)
    indexed = frame.set_index(key)
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        stamp, col = parts
        print(stamp, col, value_text(indexed.loc[pd.Timestamp(stamp), col]))


def attr_text(v):
    if isinstance(v, str):
        return "text " + v
    arr = np.asarray(v)
    return arr.dtype.name + " " + " ".join(repr(x.item()) for x in arr.ravel())


def read_netcdf(path):
    import netCDF4
    import xarray as xr

    with netCDF4.Dataset(path) as nc:
        print("format", nc.data_model)
        for name in nc.ncattrs():
            print("global", name, attr_text(nc.getncattr(name)))
        for name, dim in nc.dimensions.items():
            print("dimension", name, len(dim))
        for name, var in nc.variables.items():
            print("variable", name, var.dtype, ",".join(var.dimensions) or "-")
            filters = var.filters() or {}
            print("deflate", name, int(bool(filters.get("zlib"))))
            for att in var.ncattrs():
                value = var.getncattr(att)
                print("attribute", name, att, attr_text(value))
                if att == "_FillValue":
                    print("fill_type", name, int(np.asarray(value).dtype == var.dtype))
    ds = xr.open_dataset(path)
    for name in ds.variables:
        var = ds[name]
        if np.issubdtype(var.dtype, np.datetime64):
            values = var.values.ravel()
            rising = bool(np.all(values[1:] > values[:-1])) if var.ndim == 1 else True
            print("decoded", name, var.dtype, int(rising))
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        name, stamp = parts[0], parts[1]
        var = ds[name]
        time_dim = var.dims[0]
        sel = var.sel({time_dim: np.datetime64(stamp.rstrip("Z"))})
        if len(parts) > 2:
            sel = sel.sel(depth=float(parts[2]))
        print(*parts, value_text(sel.values.item()))


# ---------------------------------------------------------------------------------------------
# The database against the files.

HOURLY = ["vv", "n", "dd", "ff", "tt", "tw", "td", "u", "e", "qfe", "qff", "ww", "w1", "w2",
          "cl", "cm", "ch"]
DAILY = ["txtx", "tntn", "tgtg", "sun", "rain", "evap", "dd_day", "ff_day"]
SOIL_HOURS = [3, 9, 15]
DEPTHS = [5, 10, 20, 30, 50, 100]


class Tally:
    def __init__(self):
        self.compared = 0
        self.mismatches = []

    def same(self, where, expected, got):
        self.compared += 1
        e = None if expected is None else float(expected)
        g = None if got is None or (isinstance(got, float) and math.isnan(got)) else float(got)
        if e is None and g is None:
            return
        if e is None or g is None or abs(e - g) > 1e-9:
            self.mismatches.append(f"{where}: database {expected!r}, file {got!r}")


def table(db, sql, *args):
    return db.execute(sql, args).fetchall()


WIND = {"ff", "ff_day"}


def wind_speed(value, station_unit, unit="m/s"):
    """A stored speed (a whole number in the station's unit) in `unit`, in tenths rounded
    half away from zero; None for a missing value or an unknown station unit."""
    if value is None or station_unit not in ("m/s", "kn"):
        return None
    if station_unit == unit:
        return value
    factor = Fraction(1852, 3600) if unit == "m/s" else Fraction(3600, 1852)
    tenths = Fraction(int(value)) * factor * 10
    return float(math.floor(tenths + Fraction(1, 2))) / 10


def station_unit(db, station):
    rows = table(db, "SELECT wind_speed_unit FROM station WHERE station = ?", station)
    return rows[0][0] if rows else None


def expected(db, station, col, value):
    return wind_speed(value, station_unit(db, station)) if col in WIND else value


def compare_csv(db, folder, station, tally):
    hours = pd.read_csv(f"{folder}/S{station:03d}_3h.csv", dtype={"status": str})
    hours = hours.set_index("time")
    for row in table(db, "SELECT time, " + ", ".join(HOURLY) +
                     " FROM observation WHERE station = ?", station):
        for col, value in zip(HOURLY, row[1:]):
            tally.same(f"S{station:03d} {row[0]} {col}", expected(db, station, col, value),
                       hours.at[row[0], col])
    if (hours["station"] != station).any():
        tally.mismatches.append(f"S{station:03d}: a row of another station in the station column")
    present = set(r[0] for r in table(db, "SELECT time FROM observation WHERE station = ?",
                                      station))
    for stamp, values in hours[HOURLY].iterrows():
        if stamp not in present and values.notna().any():
            tally.mismatches.append(f"S{station:03d} {stamp}: values without a database row")
    days = pd.read_csv(f"{folder}/S{station:03d}_daily.csv").set_index("date")
    for row in table(db, "SELECT date, " + ", ".join(DAILY) + " FROM daily WHERE station = ?",
                     station):
        for col, value in zip(DAILY, row[1:]):
            tally.same(f"S{station:03d} {row[0]} {col}", expected(db, station, col, value),
                       days.at[row[0], col])
    for time, depth, ts in table(db, "SELECT time, depth_cm, ts FROM soil WHERE station = ?",
                                 station):
        col = f"ts_{int(time[11:13]):02d}h_{depth}cm"
        tally.same(f"S{station:03d} {time} {col}", ts, days.at[time[:10], col])


# The file and the hour of the time coordinate of each daily element.
DAILY_FILES = {"txtx": ("tmax", 15), "tntn": ("tmin", 3), "tgtg": ("tgmin", 6),
               "sun": ("daily", 18), "rain": ("daily", 18), "evap": ("evap", 6),
               "dd_day": ("wind21", 21), "ff_day": ("wind21", 21)}


def compare_netcdf(db, folder, station, tally):
    import xarray as xr

    stem = f"{folder}/S{station:03d}"
    ds = xr.open_dataset(f"{stem}_3h.nc").load()
    values = {name: ds[name].values for name in HOURLY}
    index = {pd.Timestamp(t): i for i, t in enumerate(ds.time.values)}
    for row in table(db, "SELECT time, " + ", ".join(HOURLY) +
                     " FROM observation WHERE station = ?", station):
        i = index[pd.Timestamp(row[0].rstrip("Z"))]
        for col, value in zip(HOURLY, row[1:]):
            if col == "n" and value == 9:
                value = None  # sky obscured: no cloud amount, missing in the CF file
            tally.same(f"S{station:03d} {row[0]} {col}", expected(db, station, col, value),
                       values[col][i].item())
    for col in DAILY:
        suffix, hour = DAILY_FILES[col]
        daily = xr.open_dataset(f"{stem}_{suffix}.nc").load()
        days = {pd.Timestamp(t) - pd.Timedelta(hours=hour): i
                for i, t in enumerate(daily.time.values)}
        data = daily[col].values
        for date, value in table(db, f"SELECT date, {col} FROM daily WHERE station = ?",
                                 station):
            tally.same(f"S{station:03d} {date} {col}", expected(db, station, col, value),
                       data[days[pd.Timestamp(date)]].item())
    soil_ds = xr.open_dataset(f"{stem}_soil.nc").load()
    soil = {pd.Timestamp(t): i for i, t in enumerate(soil_ds.time.values)}
    depth = {float(d): j for j, d in enumerate(soil_ds.depth.values)}
    ts_values = soil_ds["ts"].values
    for time, d, ts in table(db, "SELECT time, depth_cm, ts FROM soil WHERE station = ?",
                             station):
        value = ts_values[soil[pd.Timestamp(time.rstrip("Z"))], depth[float(d)]].item()
        tally.same(f"S{station:03d} {time} ts {d}", ts, value)


def compare_rclimdex(db, folder, station, tally):
    lines = {}
    with open(f"{folder}/S{station:03d}.txt") as f:
        for line in f:
            y, m, d, prcp, tmax, tmin = line.split()
            lines[f"{int(y):04d}-{int(m):02d}-{int(d):02d}"] = (prcp, tmax, tmin)
    for date, rain, txtx, tntn in table(
            db, "SELECT date, rain, txtx, tntn FROM daily WHERE station = ?", station):
        prcp, tmax, tmin = (None if v == "-99.9" else float(v) for v in lines[date])
        tally.same(f"S{station:03d} {date} prcp", 0.0 if rain == 0.01 else rain, prcp)
        tally.same(f"S{station:03d} {date} tmax", txtx, tmax)
        tally.same(f"S{station:03d} {date} tmin", tntn, tmin)


def compare(db_path, folder, kind):
    db = sqlite3.connect(db_path)
    tally = Tally()
    stations = [r[0] for r in table(db, "SELECT DISTINCT station FROM month ORDER BY station")]
    compare_one = {"csv": compare_csv, "netcdf": compare_netcdf,
                   "rclimdex": compare_rclimdex}[kind]
    for station in stations:
        compare_one(db, folder, station, tally)
    print("stations", len(stations))
    print("compared", tally.compared)
    print("mismatches", len(tally.mismatches))
    for m in tally.mismatches[:20]:
        print("mismatch", m)


def read_datapackage(folder):
    import json

    with open(f"{folder}/datapackage.json") as f:
        package = json.load(f)
    print("profile", package["profile"])
    for res in package["resources"]:
        schema = res["schema"]
        fields = [field["name"] for field in schema["fields"]]
        key = "time" if "time" in fields else "date"
        frame = pd.read_csv(f"{folder}/{res['path']}", parse_dates=[key],
                            keep_default_na=False, na_values=schema["missingValues"])
        print("resource", res["name"], "fields_match", int(list(frame.columns) == fields))
        print("resource", res["name"], "rows", len(frame))
        print("resource", res["name"], "stations", ",".join(str(s) for s in
                                                              sorted(frame["station"].unique())))
        print("resource", res["name"], "key", ",".join(schema["primaryKey"]),
              int(not frame.duplicated(schema["primaryKey"]).any()))
        for field in schema["fields"]:
            if "unit" in field:
                print("unit", res["name"], field["name"], field["unit"])


NETWORK_FILES = ["3h", "daily", "evap", "soil", "tgmin", "tmax", "tmin", "wind21"]


def same_values(a, b):
    a = np.asarray(a, dtype=float)
    b = np.asarray(b, dtype=float)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def read_network(folder):
    import glob
    import xarray as xr

    compared = 0
    mismatches = []
    for suffix in NETWORK_FILES:
        net = xr.open_dataset(f"{folder}/network_{suffix}.nc").load()
        if suffix == "3h":
            print("stations", ",".join(str(int(s)) for s in net.station.values))
            print("names", ",".join(n.decode() if isinstance(n, bytes) else str(n)
                                    for n in net.station_name.values))
            print("time_steps", net.sizes["time"])
            print("dims tt", ",".join(net.tt.dims))
        data_vars = [v for v in net.data_vars if "time" in net[v].dims and v != "time_bnds"]
        for station in net.station.values:
            one = xr.open_dataset(f"{folder}/S{int(station):03d}_{suffix}.nc").load()
            row = net.sel(station=station)
            inside = row.sel(time=one.time)
            for var in data_vars:
                compared += 1
                if not same_values(inside[var].values, one[var].values):
                    mismatches.append(f"{suffix} {int(station)} {var}")
            outside = row.drop_sel(time=one.time)
            if outside.sizes["time"] > 0:
                status = outside["month_status"].values
                if not np.all(status == 4):
                    mismatches.append(f"{suffix} {int(station)}: months outside not absent")
                for var in data_vars:
                    if var != "month_status" and not np.all(np.isnan(outside[var].values)):
                        mismatches.append(f"{suffix} {int(station)} {var}: values outside")
        if suffix == "3h":
            files = sorted(glob.glob(f"{folder}/S*_3h.nc"))
            many = xr.open_mfdataset(files, combine="nested", concat_dim="station",
                                     join="outer", data_vars="minimal",
                                     coords="minimal", compat="override")
            many = many.assign_coords(station=many["station"].values)
            for station in net.station.values:
                compared += 1
                a = many["tt"].sel(station=station).sel(time=net.time).values
                if not same_values(a, net["tt"].sel(station=station).values):
                    mismatches.append(f"open_mfdataset {int(station)} tt")
    print("compared", compared)
    print("mismatches", len(mismatches))
    for m in mismatches[:20]:
        print("mismatch", m)


def main():
    mode = sys.argv[1]
    if mode == "csv":
        read_csv(sys.argv[2], sys.argv[3])
    elif mode == "netcdf":
        read_netcdf(sys.argv[2])
    elif mode == "datapackage":
        read_datapackage(sys.argv[2])
    elif mode == "network":
        read_network(sys.argv[2])
    elif mode == "compare":
        compare(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
