"""Writes a workbook for the tests with openpyxl, as a user's spreadsheet program would.

argv[1]: the file to write; argv[2]: JSON {"sheets": [{"name": ..., "cells": [[row, column, value,
format?], ...]}], "patch": [[from, to], ...]?, "parts": {name: text}?}. A value {"date": "YYYY-MM-DD[THH:MM:SS]"} is a
date; the patch pairs replace texts in the first sheet's XML (cached formula values, inline
strings: forms openpyxl does not write); parts are added as they are (a shared-string table)."""
import datetime
import json
import sys
import zipfile

import openpyxl

spec = json.loads(sys.argv[2])
book = openpyxl.Workbook()
book.remove(book.active)
for s in spec["sheets"]:
    sheet = book.create_sheet(s["name"])
    for cell in s.get("cells", []):
        row, column, value = cell[0], cell[1], cell[2]
        if isinstance(value, dict) and "date" in value:
            value = datetime.datetime.fromisoformat(value["date"])
        c = sheet.cell(row=row, column=column, value=value)
        if len(cell) > 3:
            c.number_format = cell[3]
book.save(sys.argv[1])

if spec.get("patch") or spec.get("parts"):
    with zipfile.ZipFile(sys.argv[1]) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    name = "xl/worksheets/sheet1.xml"
    text = parts[name].decode()
    for old, new in spec.get("patch", []):
        if old not in text:
            sys.exit("patch text not found: " + old + " in " + text)
        text = text.replace(old, new)
    parts[name] = text.encode()
    for n, data in spec.get("parts", {}).items():
        parts[n] = data.encode()
    with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)
