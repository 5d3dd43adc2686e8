#!/usr/bin/python3
"""Writes the import benchmark's workbooks: 65,536 rows x 4 columns (a heading row, then
65,535 contacts: an 11-digit number cell, a Chinese name, another number as text, a remark),
as big.xls (xlwt) and big.xlsx (openpyxl), into the folder given as the argument.
"""
import os
import sys

import openpyxl
import xlwt

ROWS = 65536
out = sys.argv[1]
heading = ["号码", "姓名", "其它联系方式", "备注"]


def row(i):
    return [13800000000 + i, "联系人%d" % i, "010-%08d" % i, "第%d位客户" % i]


book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("联系人")
for c, v in enumerate(heading):
    sheet.write(0, c, v)
for r in range(1, ROWS):
    for c, v in enumerate(row(r)):
        sheet.write(r, c, v)
book.save(os.path.join(out, "big.xls"))

book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet("联系人")
sheet.append(heading)
for r in range(1, ROWS):
    sheet.append(row(r))
book.save(os.path.join(out, "big.xlsx"))
