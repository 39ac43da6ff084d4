#!/usr/bin/env python3
"""Prints what readers that share nothing with the converter make of its spreadsheet copies, as
tab-separated text that the tests compare with their expectations:

    sheet_dump.py csv FILE     one line per record, the fields as the csv module reads them
    sheet_dump.py xlsx FILE    for every sheet (openpyxl): "#sheet", "#freeze", "#merged" and
                               "#widths" (the width of each column from the first to the last,
                               "" where none is set) lines, then one line per row from row 1 to
                               the last: "" for an
                               empty cell, "s" and the text for a string, "n", the number, "|"
                               and the number format for a number, "d", the ISO date, "|" and
                               the number format for a date
    sheet_dump.py pandas CSV XLSX DICTIONARY
                               the CSV read by pandas.read_csv(parse_dates=['DATE']), the data
                               sheet by pandas.read_excel(header=1, dtype=...) with float64 for
                               the columns the data dictionary (a CSV file) gives decimals: one
                               line "name<TAB>csv dtype<TAB>xlsx dtype" per column, "#equal"
                               and True or False for the two frames' values, then "#messages"
                               and one line "source<TAB>text" per row of the messages sheet
    sheet_dump.py zip FILE     "#entry", name and date of every zip entry, then "#created" and
                               "#modified" with the times of docProps/core.xml

Tabs, line ends and backslashes inside a value are written as \\t, \\n, \\r and \\\\. The exit
status is 0 on success, 2 for a wrong call and 3 when a reader cannot be imported.
"""
import datetime
import re
import sys
import zipfile


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


def need(module):
    try:
        return __import__(module)
    except ImportError as e:
        print("sheet_dump: %s is missing (Debian package python3-%s): %s" % (module, module, e),
              file=sys.stderr)
        sys.exit(3)


def dump_csv(path):
    import csv
    with open(path, newline="", encoding="utf-8") as f:
        for record in csv.reader(f, strict=True):
            print("\t".join(escape(field) for field in record))


def cell_text(cell):
    value = cell.value
    if value is None:
        return ""
    if isinstance(value, str):
        return "s" + escape(value)
    if isinstance(value, bool):
        return "b" + str(value)
    if isinstance(value, (datetime.datetime, datetime.date)):
        return "d" + value.date().isoformat() + "|" + cell.number_format
    if isinstance(value, (int, float)):
        return "n" + repr(value) + "|" + cell.number_format
    return "?" + escape(repr(value))


def dump_xlsx(path):
    openpyxl = need("openpyxl")
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        print("#sheet\t" + escape(sheet.title))
        print("#freeze\t" + (sheet.freeze_panes or ""))
        ranges = sorted(sheet.merged_cells.ranges, key=lambda r: (r.min_row, r.min_col))
        print("#merged\t" + "\t".join(r.coord for r in ranges))
        widths = {}
        for dimension in sheet.column_dimensions.values():
            if dimension.customWidth:
                for k in range(dimension.min, dimension.max + 1):
                    widths[k] = repr(dimension.width)
        print("#widths\t" + "\t".join(widths.get(k, "") for k in range(1, sheet.max_column + 1)))
        for row in sheet.iter_rows(min_row=1, max_row=sheet.max_row, min_col=1,
                                   max_col=sheet.max_column):
            print("\t".join(cell_text(cell) for cell in row))


def dump_pandas(csv_path, xlsx_path, dictionary_path):
    pandas = need("pandas")
    need("openpyxl")
    columns = pandas.read_csv(dictionary_path)
    real = {name: "float64" for name in columns["column"][columns["decimals"] > 0]}
    c = pandas.read_csv(csv_path, parse_dates=["DATE"])
    x = pandas.read_excel(xlsx_path, header=1, dtype=real)
    for name in list(c.columns) + [n for n in x.columns if n not in c.columns]:
        cd = str(c[name].dtype) if name in c.columns else "-"
        xd = str(x[name].dtype) if name in x.columns else "-"
        print("%s\t%s\t%s" % (escape(str(name)), cd, xd))
    print("#equal\t%s" % (list(c.columns) == list(x.columns) and c.equals(x)))
    print("#messages")
    m = pandas.read_excel(xlsx_path, sheet_name="messages", dtype=str, keep_default_na=False)
    print("\t".join(escape(str(n)) for n in m.columns))
    for row in m.itertuples(index=False):
        print("\t".join(escape(str(v)) for v in row))


def dump_zip(path):
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            print("#entry\t%s\t%04d-%02d-%02d %02d:%02d:%02d" % ((info.filename,) + info.date_time))
        core = z.read("docProps/core.xml").decode("utf-8")
    for tag in ("created", "modified"):
        found = re.search(r"<dcterms:%s[^>]*>([^<]*)</dcterms:%s>" % (tag, tag), core)
        print("#%s\t%s" % (tag, found.group(1) if found else ""))


def main():
    modes = {"csv": (1, dump_csv), "xlsx": (1, dump_xlsx), "pandas": (3, dump_pandas),
             "zip": (1, dump_zip)}
    if len(sys.argv) < 2 or sys.argv[1] not in modes or len(sys.argv) != 2 + modes[sys.argv[1]][0]:
        print("usage: sheet_dump.py csv|xlsx|zip FILE | pandas CSV XLSX DICTIONARY",
              file=sys.stderr)
        return 2
    modes[sys.argv[1]][1](*sys.argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main())
