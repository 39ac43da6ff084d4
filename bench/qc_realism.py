# Gives a loaded generated archive what real archives have and the generator's clean weather
# lacks: missing values (1 % of the dry bulbs, dew points, humidities and sea-level pressures,
# 1 % of the daily maxima and minima), traces (0.01 mm on 5 % of the dry days) and an obscured
# sky (cloud cover 9 with fog, sky invisible, ww 45 or 49, at the fog reports with the sky
# visible 42-46). Rows are drawn from SEED.
#
# usage: python3 bench/qc_realism.py DATABASE [SEED]
import random
import sqlite3
import sys


def main():
    if len(sys.argv) < 2:
        print("usage: python3 bench/qc_realism.py DATABASE [SEED]", file=sys.stderr)
        return 2
    db = sqlite3.connect(sys.argv[1])
    rnd = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
    obs = db.execute("SELECT station, time FROM observation").fetchall()
    days = db.execute("SELECT station, date FROM daily").fetchall()
    for column in ("tt", "td", "u", "qff"):
        for station, time in rnd.sample(obs, len(obs) // 100):
            db.execute(f"UPDATE observation SET {column} = NULL WHERE station = ? AND time = ?",
                       (station, time))
    for column in ("txtx", "tntn"):
        for station, date in rnd.sample(days, len(days) // 100):
            db.execute(f"UPDATE daily SET {column} = NULL WHERE station = ? AND date = ?",
                       (station, date))
    dry = db.execute("SELECT station, date FROM daily WHERE rain = 0").fetchall()
    for station, date in rnd.sample(dry, len(dry) // 20):
        db.execute("UPDATE daily SET rain = 0.01 WHERE station = ? AND date = ?", (station, date))
    db.execute("UPDATE observation SET n = 9, ww = CASE WHEN ww = 46 THEN 49 ELSE 45 END "
               "WHERE ww IN (42, 44, 46)")
    db.commit()
    return 0


sys.exit(main())
