#!/usr/bin/env python3
"""Prints the cells of a CSV file or an XLSX workbook as tab-separated text, so that tests can
read the spreadsheet outputs back with readers that share nothing with the converter: the
standard csv module and openpyxl.

    sheet_dump.py csv FILE    one line per record, the fields as the csv module reads them
    sheet_dump.py xlsx FILE   "#sheets", "#freeze" and "#merged" lines, then one line per row
                              of the first sheet from row 1 to the last: "" for an empty cell,
                              "s" and the text for a string, "n", the number, "|" and the number
                              format for a number

Tabs, line ends and backslashes inside a value are written as \\t, \\n, \\r and \\\\. The exit
status is 0 on success, 2 for a wrong call and 3 when the reader cannot be imported.
"""
import sys


def escape(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            .replace("\r", "\\r"))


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
    if isinstance(value, (int, float)):
        return "n" + repr(value) + "|" + cell.number_format
    return "?" + escape(repr(value))


def dump_xlsx(path):
    try:
        import openpyxl
    except ImportError as e:
        print("sheet_dump: openpyxl is missing (Debian package python3-openpyxl): %s" % e,
              file=sys.stderr)
        sys.exit(3)
    book = openpyxl.load_workbook(path)
    print("#sheets\t" + "\t".join(escape(name) for name in book.sheetnames))
    sheet = book.worksheets[0]
    print("#freeze\t" + (sheet.freeze_panes or ""))
    ranges = sorted(sheet.merged_cells.ranges, key=lambda r: (r.min_row, r.min_col))
    print("#merged\t" + "\t".join(r.coord for r in ranges))
    for row in sheet.iter_rows(min_row=1, max_row=sheet.max_row, min_col=1,
                               max_col=sheet.max_column):
        print("\t".join(cell_text(cell) for cell in row))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("csv", "xlsx"):
        print("usage: sheet_dump.py csv|xlsx FILE", file=sys.stderr)
        return 2
    if sys.argv[1] == "csv":
        dump_csv(sys.argv[2])
    else:
        dump_xlsx(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
