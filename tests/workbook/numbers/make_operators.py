#!/usr/bin/env python3
"""Makes operators.xlsx, a workbook as operators make them (names, 18-digit IDs as text
and as numbers, 11-digit mobiles, 16-19-digit cards as numbers in General and in "@"
cells, a weekday column, a 年月日 date, 上午/下午 times), and operators.tsv: its first
sheet as LibreOffice shows it in zh-CN (tools/oracle/shown_texts.py), then the texts we
expect where we part from LibreOffice.

usage: make_operators.py OUTDIR   (needs python3-xlsxwriter; installs libreoffice-calc-nogui)

operators.tsv: one line a row, "libreoffice" or "expected" first, then the cells.
"""
import os
import sys

import xlsxwriter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "oracle"))
import shown_texts  # noqa: E402

OUT = os.path.abspath(sys.argv[1])
HEADER = ["姓名", "身份证号", "手机号", "银行卡号", "星期", "日期", "时间"]
# (value, format) per cell; a str value is a text cell, None an empty cell. 43466 is
# 2019-01-01, a Tuesday.
G = "General"
ROWS = [
    [("张三", G), ("11010519491231002X", "@"), (13800138000, G), (6222021234567891, G),
     (43466, "[$-804]aaaa"), (43466, 'yyyy"年"m"月"d"日"'), (0.75, 34)],
    [("李四", G), (110101199003077018, G), ("13912345678", "@"), (6222021234567891, "@"),
     (43467, "[$-804]aaaa"), (43467, 'yyyy"年"m"月"d"日"'), (0.4, 34)],
    [("王五", G), (440305199912310018, "0"), (15900001111, "0"), ("6217000010012345678", "@"),
     (43468.5, "aaaa"), (43468.5, 31), (0.5625, 35)],
    [("赵六", G), ("110101199003077018", G), (18600001111, "@"), (6217000010012345678, G),
     (43469, "aaa"), (43469, 31), (0.0, 34)],
    [("钱七", G), ("44030519991231001X", G), ("18600001111", G), (6228480402564890018, "@"),
     (43470, "[$-804]aaaa;@"), (43470, 'yyyy"年"m"月"d"日" aaaa'), (0.999, 35)],
    [("孙八", G), (None, G), (None, G), (4000123412341234, "0"),
     (43471, "[$-804]aaaa"), (45358, 'yyyy"年"m"月"d"日"'), (0.25, 34)],
]


# Cells where we show what Excel shows: a time rounds to the nearest second (0.999 of a
# day is 23:58:33.6; LibreOffice 7.4 cuts it to 33).
OURS = {(4, 6): "下午11时58分34秒"}


def expected(row, col, lo_text):
    """Where we part from LibreOffice: a number in an "@" cell shows the integer the file
    holds (LibreOffice 7.4 shows 15 digits in scientific form there); its CSV writes
    General's exponent with three digits (E+018), its formats and Excel with two; OURS."""
    if (row, col) in OURS:
        return OURS[(row, col)]
    value, fmt = ROWS[row][col]
    if fmt == "@" and isinstance(value, int) and value < 2 ** 53:
        return str(value)
    mantissa, sep, exponent = lo_text.partition("E+0")
    if sep and len(exponent) == 2 and exponent.isdigit():
        return mantissa + "E+" + exponent
    return lo_text


def main():
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, "operators.xlsx")
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Sheet1")
    formats = {}
    for c, h in enumerate(HEADER):
        ws.write_string(0, c, h)
    for r, row in enumerate(ROWS, start=1):
        for c, (value, fmt) in enumerate(row):
            if fmt not in formats:
                formats[fmt] = wb.add_format({"num_format": fmt})
            if value is None:
                continue
            if isinstance(value, str):
                ws.write_string(r, c, value, formats[fmt])
            else:
                ws.write_number(r, c, float(value), formats[fmt])
    wb.close()
    shown = shown_texts.shown_rows(path)
    with open(os.path.join(OUT, "operators.tsv"), "w", encoding="utf-8") as f:
        f.write("# %s\n" % shown_texts.version())
        for r, cells in enumerate(shown):
            f.write("\t".join(["libreoffice"] + cells) + "\n")
            ours = cells if r == 0 else [expected(r - 1, c, t) for c, t in enumerate(cells)]
            f.write("\t".join(["expected"] + ours) + "\n")


main()
