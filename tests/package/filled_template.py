#!/usr/bin/python3
"""Writes a filled template for the name and identity-card interface, as an operator would:
the template's two headers, then made-up people whose numbers carry valid check digits.
Usage: filled_template.py OUT.xlsx ROWS"""
import sys
import xlsxwriter

WEIGHTS = [7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2]


def id_number(i):
    body = "110105" + "1980%02d%02d" % (1 + i % 12, 1 + i % 28) + "%03d" % (100 + i)
    return body + "10X98765432"[sum(int(c) * w for c, w in zip(body, WEIGHTS)) % 11]


book = xlsxwriter.Workbook(sys.argv[1])
sheet = book.add_worksheet()
sheet.write_row(0, 0, ["姓名", "身份证号"])
for i in range(1, int(sys.argv[2]) + 1):
    sheet.write_row(i, 0, ["测试%d" % i, id_number(i)])
book.close()
