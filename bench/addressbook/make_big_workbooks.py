#!/usr/bin/python3
"""Writes the import benchmark's workbooks: 65,536 rows x 4 columns (a heading row, then
65,535 contacts: an 11-digit number cell, a Chinese name, another number as text, a remark),
as big.xls (xlwt), big.xlsx (openpyxl: inline strings) and big-sst.xlsx (shared strings, as
Excel writes them), into the folder given as the argument; and max.xlsx, the largest sheet the
import takes: 1,030,000 rows of a number and a shared string, a sheet part that inflates to
95 MiB, just under its bound.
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

# The same contacts in the form Excel itself writes: text in a shared strings part, cells
# referring to it by number. No library at hand writes this form, so it is laid out here.
import zipfile
from xml.sax.saxutils import escape

NS = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
strings = []
rows = []
for r in range(1, ROWS + 1):
    values = heading if r == 1 else row(r - 1)
    cells = []
    for c, v in enumerate(values):
        ref = "ABCD"[c] + str(r)
        if isinstance(v, int):
            cells.append('<c r="%s"><v>%d</v></c>' % (ref, v))
        else:
            strings.append(v)
            cells.append('<c r="%s" t="s"><v>%d</v></c>' % (ref, len(strings) - 1))
    rows.append('<row r="%d">%s</row>' % (r, "".join(cells)))


def write_shared(name, sheet_rows, strings):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("xl/workbook.xml", '<workbook %s><sheets><sheet name="s" sheetId="1" r:id="rId1"/></sheets></workbook>' % NS)
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                   '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
                   '</Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, "".join(sheet_rows)))
        z.writestr("xl/sharedStrings.xml", '<sst %s count="%d" uniqueCount="%d">%s</sst>' % (
            NS, len(strings), len(strings), "".join("<si><t>%s</t></si>" % escape(s) for s in strings)))


write_shared("big-sst.xlsx", rows, strings)

MAX_ROWS = 1030000
strings = ["号码", "姓名"] + ["联系人%d" % r for r in range(2, MAX_ROWS + 1)]
rows = ['<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>']
rows += ['<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" t="s"><v>%d</v></c></row>' % (r, r, 13800000000 + r, r, r)
         for r in range(2, MAX_ROWS + 1)]
write_shared("max.xlsx", rows, strings)
