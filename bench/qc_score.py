# Scores a check of an archive with planted errors: for each kind, the share of planted errors
# flagged at their station, time and element (by any check), and the checks that found them.
# A fault of a month (time YYYY-MM) is found by a flag of its element anywhere in that month
# (of any element when the element is empty).
#
# usage: python3 bench/qc_score.py PLANTED_CSV FLAGS_CSV
import collections
import csv
import sys


def main():
    if len(sys.argv) != 3:
        print("usage: python3 bench/qc_score.py PLANTED_CSV FLAGS_CSV", file=sys.stderr)
        return 2
    with open(sys.argv[2], newline="") as f:
        flags = [r for r in csv.DictReader(f) if r["severity"] != "not run"]
    at = collections.defaultdict(set)
    for r in flags:
        station = int(r["station"])
        at[(station, r["time"], r["element"])].add(r["check"])
        at[(station, r["time"][:7], r["element"])].add(r["check"])
        at[(station, r["time"][:7], "")].add(r["check"])
    found = collections.Counter()
    total = collections.Counter()
    by = collections.defaultdict(collections.Counter)
    with open(sys.argv[1], newline="") as f:
        for p in csv.DictReader(f):
            key = (int(p["station"]), p["time"], p["element"])
            total[p["kind"]] += 1
            if at.get(key):
                found[p["kind"]] += 1
                for c in at[key]:
                    by[p["kind"]][c] += 1
    all_found = sum(found.values())
    all_total = sum(total.values())
    for kind in total:
        checks = ", ".join(f"{c} {n}" for c, n in by[kind].most_common(3))
        print(f"qc_bench: {kind:26s} {found[kind]:3d} of {total[kind]:3d} found"
              f" ({100.0 * found[kind] / total[kind]:5.1f} %)  {checks}")
    print(f"qc_bench: all kinds {all_found} of {all_total} found"
          f" ({100.0 * all_found / max(1, all_total):.1f} %)")
    return 0


sys.exit(main())
