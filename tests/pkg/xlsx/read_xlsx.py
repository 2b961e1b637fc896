"""Prints a workbook as JSON for the tests: {"sheets": [names], "rows": [[cell, ...], ...]} of the
first sheet, each cell {"t": "s"|"n"|"b"|"e", "v": value} (e: empty; numbers as Python writes them). Reads with openpyxl, as a
user's spreadsheet program would read the file."""
import json
import sys

import openpyxl

# A file object: stored files have names of their own, without the extension openpyxl checks.
book = openpyxl.load_workbook(open(sys.argv[1], "rb"))
sheet = book.worksheets[0]
rows = []
for row in sheet.iter_rows():
    cells = []
    for cell in row:
        v = cell.value
        if v is None:
            cells.append({"t": "e"})
        elif isinstance(v, bool):
            cells.append({"t": "b", "v": v})
        elif isinstance(v, (int, float)):
            cells.append({"t": "n", "v": str(v)})
        else:
            cells.append({"t": "s", "v": str(v)})
    rows.append(cells)
print(json.dumps({"sheets": book.sheetnames, "rows": rows}, ensure_ascii=False))
