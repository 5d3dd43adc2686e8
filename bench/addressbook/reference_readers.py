#!/usr/bin/python3
"""The reference readers for the import benchmark: every cell of the first four columns of
the first sheet, as text. Usage: reference_readers.py xlrd|openpyxl FILE"""
import sys

kind, path = sys.argv[1], sys.argv[2]
cells = 0
if kind == "xlrd":
    import xlrd
    sheet = xlrd.open_workbook(path).sheet_by_index(0)
    for r in range(sheet.nrows):
        for c in range(min(4, sheet.ncols)):
            str(sheet.cell_value(r, c))
            cells += 1
else:
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    for row in book.worksheets[0].iter_rows(max_col=4, values_only=True):
        for v in row:
            str(v)
            cells += 1
print(cells)
