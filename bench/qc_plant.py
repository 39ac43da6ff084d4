# Plants keying and instrument errors into a copy of a loaded archive database, as a data
# manager does by hand with sqlite3, and writes what it planted: station,time,element,kind.
# Each kind is planted COUNT times at rows drawn from SEED, each at a station-day of its own;
# KINDS (comma-separated) limits it to those kinds. The rows are appended when PLANTED_CSV
# exists (the faults.csv of monthgen), so one file lists both.
#
# usage: python3 bench/qc_plant.py DATABASE PLANTED_CSV [COUNT [SEED [KINDS]]]
import random
import sqlite3
import sys


def main():
    if len(sys.argv) < 3:
        print("usage: python3 bench/qc_plant.py DATABASE PLANTED_CSV [COUNT [SEED [KINDS]]]",
              file=sys.stderr)
        return 2
    db = sqlite3.connect(sys.argv[1])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    rnd = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    planted = []
    used = set()  # station-days taken, with the days either side

    def free(station, date):
        return all((station, date, k) not in used for k in (0,))

    def take(station, date):
        used.add((station, date, 0))

    obs = db.execute("SELECT station, time FROM observation WHERE time LIKE '%T12:%' "
                     "AND tt IS NOT NULL ORDER BY station, time").fetchall()
    days = db.execute("SELECT station, date FROM daily WHERE txtx IS NOT NULL "
                      "ORDER BY station, date").fetchall()
    kn = {s for (s,) in db.execute("SELECT station FROM station WHERE wind_speed_unit = 'kn'")}

    def one(table, where, params=()):
        return db.execute(f"SELECT * FROM {table} WHERE {where}", params).fetchone()

    def pick_obs(cond):
        for _ in range(20000):
            station, time = rnd.choice(obs)
            date = time[:10]
            if not free(station, date):
                continue
            row = db.execute(f"SELECT tt, td, tw, u, qff, qfe, ff, dd, vv, ww FROM observation "
                             f"WHERE station = ? AND time = ?", (station, time)).fetchone()
            if row is None or not cond(row):
                continue
            take(station, date)
            return station, time, row
        return None

    def pick_day(cond, columns="txtx, tntn, rain"):
        for _ in range(20000):
            station, date = rnd.choice(days)
            if not free(station, date):
                continue
            row = db.execute(f"SELECT {columns} FROM daily WHERE station = ? AND date = ?",
                             (station, date)).fetchone()
            if row is None or not cond(row):
                continue
            take(station, date)
            return station, date, row
        return None

    def plant(kind, n=count):
        for _ in range(n):
            if not KINDS[kind]():
                break

    def set_obs(station, time, column, value):
        db.execute(f"UPDATE observation SET {column} = ? WHERE station = ? AND time = ?",
                   (value, station, time))

    def set_day(station, date, column, value):
        db.execute(f"UPDATE daily SET {column} = ? WHERE station = ? AND date = ?",
                   (value, station, date))

    def transposition():
        # 12.7 keyed as 17.2: the tens' digit... the digits either side of the point swapped.
        p = pick_obs(lambda r: r[0] is not None and abs(r[0]) >= 10 and
                     int(abs(r[0])) % 10 != round(abs(r[0]) * 10) % 10)
        if not p:
            return False
        station, time, r = p
        tenths = round(abs(r[0]) * 10)
        units, dec, tens = (tenths // 10) % 10, tenths % 10, tenths // 100
        value = (tens * 10 + dec) + units / 10
        set_obs(station, time, "tt", value if r[0] > 0 else -value)
        planted.append((station, time, "tt", "digit_transposition"))
        return True

    def sign_slip():
        p = pick_obs(lambda r: r[0] is not None and abs(r[0]) >= 5)
        if not p:
            return False
        station, time, r = p
        set_obs(station, time, "tt", -r[0])
        planted.append((station, time, "tt", "sign_slip"))
        return True

    def decimal_x10():
        p = pick_obs(lambda r: r[0] is not None and abs(r[0]) >= 3)
        if not p:
            return False
        station, time, r = p
        set_obs(station, time, "tt", round(r[0] * 10, 1))
        planted.append((station, time, "tt", "decimal_shift_x10"))
        return True

    def decimal_div10():
        p = pick_day(lambda r: r[0] is not None and abs(r[0]) >= 10)
        if not p:
            return False
        station, date, r = p
        set_day(station, date, "txtx", round(r[0] / 10, 1))
        planted.append((station, date, "txtx", "decimal_shift_div10"))
        return True

    def fahrenheit():
        p = pick_day(lambda r: r[0] is not None and r[1] is not None)
        if not p:
            return False
        station, date, r = p
        set_day(station, date, "txtx", round(r[0] * 1.8 + 32, 1))
        planted.append((station, date, "txtx", "fahrenheit_day"))
        return True

    def wind_unit():
        p = pick_obs(lambda r: r[6] is not None and r[6] >= 6)
        if not p:
            return False
        station, time, r = p
        factor = 1 / 1.944 if station in kn else 1.944
        set_obs(station, time, "ff", round(r[6] * factor))
        planted.append((station, time, "ff", "wind_other_unit"))
        return True

    def stuck():
        p = pick_obs(lambda r: r[0] is not None)
        if not p:
            return False
        station, time, r = p
        date = time[:10]
        rows = db.execute("SELECT time FROM observation WHERE station = ? AND time >= ? "
                          "ORDER BY time LIMIT 16", (station, date)).fetchall()
        for (t,) in rows:
            set_obs(station, t, "tt", r[0])
        planted.append((station, rows[0][0], "tt", "stuck_sensor"))
        return True

    def fog():
        p = pick_obs(lambda r: r[8] is not None and r[8] >= 10)
        if not p:
            return False
        station, time, r = p
        set_obs(station, time, "ww", 45)
        planted.append((station, time, "ww", "fog_unchanged_visibility"))
        return True

    def calm():
        p = pick_obs(lambda r: r[6] is not None and r[6] >= 2 and r[7] not in (None, 0))
        if not p:
            return False
        station, time, r = p
        set_obs(station, time, "dd", 0)
        planted.append((station, time, "dd", "calm_with_speed"))
        return True

    def humidity_column():
        p = pick_obs(lambda r: r[3] is not None and r[0] is not None and
                     abs(r[3] - max(1, round(abs(r[0])))) > 15)
        if not p:
            return False
        station, time, r = p
        set_obs(station, time, "u", max(1, round(abs(r[0]))))
        planted.append((station, time, "u", "humidity_wrong_column"))
        return True

    def rain_digit():
        p = pick_day(lambda r: r[2] is not None and 1.0 <= r[2] < 100)
        if not p:
            return False
        station, date, r = p
        set_day(station, date, "rain", round(r[2] + 100, 2))
        planted.append((station, date, "rain", "rain_extra_digit"))
        return True

    KINDS = {
        "digit_transposition": transposition,
        "sign_slip": sign_slip,
        "decimal_shift_x10": decimal_x10,
        "decimal_shift_div10": decimal_div10,
        "fahrenheit_day": fahrenheit,
        "wind_other_unit": wind_unit,
        "stuck_sensor": stuck,
        "fog_unchanged_visibility": fog,
        "calm_with_speed": calm,
        "humidity_wrong_column": humidity_column,
        "rain_extra_digit": rain_digit,
    }
    chosen = sys.argv[5].split(",") if len(sys.argv) > 5 else list(KINDS)
    for kind in chosen:
        plant(kind)
    db.commit()
    import os
    exists = os.path.exists(sys.argv[2])
    with open(sys.argv[2], "a", newline="") as f:
        if not exists:
            f.write("station,time,element,kind\n")
        for p in planted:
            f.write(",".join(str(x) for x in p) + "\n")
    return 0


sys.exit(main())
