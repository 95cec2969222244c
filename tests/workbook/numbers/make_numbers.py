#!/usr/bin/env python3
"""Makes the number-display fixtures: one workbook of (value, format code) cases written
by xlsxwriter, the same workbook saved again by LibreOffice Calc, a CSV of identity
numbers opened and saved as xlsx by LibreOffice, and numbers.tsv: what LibreOffice shows
for each case (its headless CSV export "as shown"), beside the text we expect.

usage: make_numbers.py OUTDIR   (needs python3-xlsxwriter; installs libreoffice-calc-nogui)

LibreOffice runs in the zh-CN locale, so the built-in date formats are the Chinese ones.
The expected text is LibreOffice's, except where we follow the other spreadsheet on
purpose (see expected()).
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

import xlsxwriter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "oracle"))
import shown_texts  # noqa: E402  (the oracle: LibreOffice headless in zh-CN)

OUT = os.path.abspath(sys.argv[1])
# (value, format code or built-in id, note[, our text where it differs from LibreOffice's
# [, our text for LibreOffice's re-saved copy, where that differs]]). A str value is
# written as a text cell.
CASES = [
    (110101199003077018, "General", "18-digit ID typed as a number"),
    (110101199003077018, "0", "18-digit ID under 0"),
    (440305199912310018, 1, "18-digit ID, built-in 1"),
    (6222021234567889920, "General", "19-digit card"),
    (6222021234567889920, "0", "19-digit card under 0"),
    (0.1 + 0.2, "General", "cached 0.1+0.2"),
    (0.1 + 0.2, "0.00", "0.1+0.2 with two places"),
    (0.1 + 0.2, "0.00000000000000000", "0.1+0.2 with 17 places"),
    (13800138000, "General", "mobile as a number"),
    (13800138000, ";;;", "hidden"),
    ("13800138000", ";;;", "hidden text"),
    (0, "0;-0;;@", "zero section empty"),
    (-5, "0;-0;;@", "negative section"),
    ("abc", "0;-0;;@", "text section @"),
    ("abc", '0;-0;0;"ID:"@', "text section with literal"),
    (-1234, "#,##0;(#,##0)", "negative in brackets"),
    (1234, "#,##0;(#,##0)", "positive of two sections"),
    (1e20, "0.00E+00", "scientific"),
    (1e20, 11, "built-in 11"),
    (-0.00123, "0.00E+00", "negative small scientific"),
    (12345, "##0.0E+0", "engineering"),
    (1.25, "# ?/?", "fraction"),
    (3.14159, "# ??/??", "fraction two digits"),
    (0.375, "?/8", "fixed denominator"),
    (45358, 31, "built-in 31 (Chinese date)"),
    (45358, 27, "built-in 27"),
    (45358, 28, "built-in 28"),
    (45358.75, 32, "built-in 32"),
    (45358.75, 33, "built-in 33"),
    (45358.75, 34, "built-in 34", None, "PM6时00分"),
    (45358, 14, "built-in 14", "2024/3/7", "2024-3-7"),
    (45358, 'yyyy"年"m"月"d"日"', "Chinese date literal"),
    (45358.6, "yyyy-mm-dd hh:mm:ss", "date and time"),
    (0.256, "0%", "percent"),
    (0.25678, "0.00%", "percent with places"),
    (1234567.891, "#,##0.00", "thousands"),
    (1234567, "#,##0,", "scaled by a thousand"),
    (1234.5, '"¥"#,##0.00"元"', "literals"),
    (42, "\\#0", "escape"),
    (42, "00000", "zero padding"),
    (13800138000, "000-0000-0000", "literal inside the digits"),
    (150, "[>=100]0.0;[<0]-0;0", "condition true"),
    (50, "[>=100]0.0;[<0]-0;0", "condition false"),
    (2.675, "0.00", "half away from zero on the decimal text"),
    (-0.001, "0.00", "negative rounding to zero"),
    (1e-5, "General", "small"),
    (1e-10, "General", "tiny"),
    (0.000666666666666667, "General", "fifteen digits after zeros"),
    (12345.678901234567, "General", "fifteen significant digits"),
    (123456789012345, "General", "fifteen-digit integer"),
    (1e21, "General", "huge"),
    (0.5, "#.##", "point without digits after"),
    (0.5, "0.0#", "optional place"),
    (1e-6, "General", "small, 6 places"),
    (1e-8, "General", "small, 8 places"),
    (1.5e-9, "General", "small, 9 places"),
    (1e15, "General", "16-digit integer"),
    # LibreOffice saves 15 significant digits: its copy holds 1234567890123460.
    (1234567890123456, "General", "16-digit integer", None, "1234567890123460"),
    (1234567890123456, "0", "16-digit integer under 0", None, "1234567890123460"),
    # Digits the file holds: integers below 2^53 in full.
    (6222021234567890, "General", "16-digit card ending in 0"),
    (6222021234567891, "General", "16-digit card", None, "6222021234567890"),
    (6222021234567891, "@", "16-digit card in an @ cell", "6222021234567891", "6222021234567890"),
    (6222021234567891, "#,##0", "16-digit card grouped", None, "6,222,021,234,567,890"),
    (6222021234567891, "0_ ", "16-digit card, 0 and a blank", None, "6222021234567890 "),
    (9007199254740992, "General", "2^53 written exactly", "9007199254740992", "9007199254740990"),
    (110101199003077018, "@", "18-digit ID in an @ cell"),
    (1234567890123456.7, "General", "16 digits and a fraction", None, "1234567890123460"),
    (-4.0000000000262048E-5, "General", "small with many digits"),
    (1.234567890123e-05, "General", "small, 13 digits"),
    (1.23456789e-08, "General", "small, 16 places"),
    (1.23456789e-09, "General", "small, 17 places"),
    # Date and format keywords; 43466 is 2019-01-01, a Tuesday.
    (43466, "[$-804]aaaa;@", "weekday aaaa, zh-CN"),
    (43466, 'yyyy"年"m"月"d"日" aaaa', "date then weekday"),
    (43466, "aaa", "weekday aaa"),
    (43466, "[$-404]aaaa", "weekday, zh-TW"),
    (43466, "[$-409]dddd mmmm", "names, en-US"),
    (43466, "dddd mmmm mmm ddd", "names, untagged"),
    (43466, '[$-404]ge"年"m"月"d"日"', "era, zh-TW"),
    (43466, "[$-404]ggge", "long era, zh-TW"),
    (43466, '[$-411]ggge"年"', "era, ja-JP"),
    (43466, 'e"年"m"月"d"日"', "era year e", "2019年1月1日"),
    # LibreOffice saves a code it cannot read as General, or as the literal it showed.
    (43466, "bbbb/m/d", "Buddhist year", "2562/1/1", "43466"),
    (43466, "yyyy q", "quarter"),
    (0.75, "上午/下午", "only 上午/下午", "下午", "0.75"),
    (0.75, "AM/PM", "only AM/PM", "PM"),
    (0.25, "A/P", "only A/P", "A"),
    (43466.4, "yyyy/m/d 上午/下午h:mm", "上午/下午 in a date", "2019/1/1 上午9:36", "2019/1/1 上午/下午9:36"),
    (0.5, "yyyy-mm-dd hh:mm", "day 0"),
    (0.50000578, "hh.000", "fractions of a second after hours", "12.499", "0.50000578"),
    (0.50000578, "h:mm:ss.000", "fractions of a second"),
    (43466, "[$US-409]yyyy-mm-dd", "currency text in a date", "US2019-01-01", "USyyyy-mm-dd"),
    (122, '[DBNum1][$-804]yyyy"年"m"月"', "[DBNum1] year and month"),
    (43830, '[DBNum2][$-804]yyyy"年"m"月"d"日"', "[DBNum2] date"),
    (10010, "[DBNum1][$-804]0", "[DBNum1] zeros inside"),
    (1020304, "[DBNum2]0", "[DBNum2] zeros"),
    (12.5, "[DBNum1]0.0", "[DBNum1] decimals"),
    (123, "[DBNum3]0", "[DBNum3]"),
    (43466.6, '[DBNum1]h"时"mm"分"', "[DBNum1] hours"),
    (1234, "[DBNum2][$-404]0", "[DBNum2], zh-TW"),
    (43466, "[$-404]e/m/d", "era year, zh-TW"),
    (43466, "[$-411]dddd", "weekday, ja-JP"),
    (43466, "ggg", "long era name, untagged"),
    (43466, "[$-F800]dddd, mmmm dd, yyyy", "system long date"),
    (43466.6, "[$-F400]h:mm:ss AM/PM", "system time"),
    (43466, "[$-x-sysdate]dddd, mmmm dd, yyyy", "system long date, newer tag", "2019年1月1日\u3000星期二", "43466"),
    (2.5, '# ?/?" kg"', "fraction with a unit"),
    (0.4, "?/ 12", "blank before a fixed denominator"),
    (2.5, '# ?/" divisor "?', "text between slash and denominator"),
    (12345.5, "#,### ??/??", "grouped whole part"),
    (12345, '0.00E+0"x"0', "literal between exponent digits"),
    ("abc", "0;-0;0;General", "text under a General fourth section"),
    (0, '"foo";"bar";@', "zero beside a text section"),
    ("abc", '"foo";"bar";@', "text beside two number sections"),
    # Text around the slash of a fraction; a whole number under a fraction.
    (0.1232515, "# ?? / ?????????", "blanks around the slash"),
    (3.5, "# ? / ?", "blank before the slash"),
    (1.2345667, '# ?/" "12', "quoted blank before a fixed denominator"),
    (1.2345667, '# ?/"x"12', "text before a fixed denominator"),
    (12.5, '# ??/"- "8', "text and blank before a fixed denominator"),
    (2, "# ?/?", "whole number under a fraction"),
    (0, "# ?/8", "zero under a fixed denominator"),
    (2, '"¥"# ?/?', "whole number, text before it"),
    # Places of a second.
    (0.50000578, "hh .000", "places of a second after a blank"),
    (0.50000578, "hh\\.000", "places after an escaped point"),
    (0.50000578, "h:mm:ss.0000", "four places of a second"),
    (0, '[$-404]ggge"年"', "day 0, long era, zh-TW"),
]


def write_cases(path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Sheet1")
    formats = {}
    for row, (value, code, *_) in enumerate(CASES):
        key = code
        if key not in formats:
            f = wb.add_format()
            f.set_num_format(code)
            formats[key] = f
        if isinstance(value, str):
            ws.write_string(row, 0, value, formats[key])
        else:
            ws.write_number(row, 0, float(value), formats[key])
    wb.close()


PROFILE = tempfile.mkdtemp()
SHOWN = shown_texts.SHOWN


def lo(args, cwd, made):
    shown_texts.run(args, made, PROFILE)


def expected(lo_text, ours=None):
    """Where we part from LibreOffice, and why:
    - General in scientific form: LibreOffice's CSV writes a three-digit exponent
      (1.10101199003077E+017); its own scientific formats and Excel write two (E+17).
    - Built-in 14 (short date): LibreOffice in zh-CN gives 2024-3-7; the Chinese desktop
      spreadsheet the operators use shows 2024/3/7. LibreOffice's re-saved copy writes the
      code out as yyyy-m-d, which we show as 2024-3-7.
    - "AM/PM" in a code without a locale (LibreOffice re-saves built-in 34 so): we show
      AM/PM as written, LibreOffice its locale's 上午/下午.
    - Where LibreOffice loses a digit the file holds: a number in an "@" cell (it shows
      6.22202123456789E+15), an integer from 2^53 on that the file writes exactly.
    - Where LibreOffice 7.4 prints the code or falls back to General, we show what Excel
      shows: "上午/下午" written in a custom code, A/P (LibreOffice: lower case), "e"
      (LibreOffice: two digits, which lose the century), "bbbb" (Buddhist year), "hh.000"
      (fractions of a second), a currency text in a date section ([$US-409]).
    Those cases carry our texts as their fourth and fifth fields."""
    if ours is not None:
        return ours
    t = lo_text
    if "E+0" in t and len(t.split("E+")[1]) == 3 and t.split("E+")[1].isdigit():
        t = t.replace("E+0", "E+")
    return t


def main():
    shown_texts.ensure_libreoffice()
    os.makedirs(OUT, exist_ok=True)
    work = tempfile.mkdtemp()
    cases = os.path.join(OUT, "cases_xlsxwriter.xlsx")
    write_cases(cases)
    # LibreOffice's view of the cases, and the same workbook saved by LibreOffice.
    lo(["--convert-to", SHOWN, "--outdir", work, cases], work, os.path.join(work, "cases_xlsxwriter.csv"))
    resaved_dir = os.path.join(work, "resaved")
    os.makedirs(resaved_dir)
    lo(["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", resaved_dir, cases], work,
       os.path.join(resaved_dir, "cases_xlsxwriter.xlsx"))
    shutil.copy(os.path.join(resaved_dir, "cases_xlsxwriter.xlsx"), os.path.join(OUT, "cases_libreoffice.xlsx"))
    with open(os.path.join(work, "cases_xlsxwriter.csv"), encoding="utf-8") as f:
        shown = [r[0] if r else "" for r in csv.reader(f)]
    shown += [""] * (len(CASES) - len(shown))

    # A CSV of identity numbers opened and saved as xlsx: the IDs become numbers.
    ids = os.path.join(work, "ids_csv.csv")
    with open(ids, "w", encoding="utf-8") as f:
        f.write("姓名,身份证号\n张三,440305199912310018\n李四,110101199003077018\n")
    lo(["--infilter=CSV:44,34,76,1", "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", OUT, ids], work,
       os.path.join(OUT, "ids_csv.xlsx"))
    os.remove(ids)
    lo(["--convert-to", SHOWN, "--outdir", work, os.path.join(OUT, "ids_csv.xlsx")], work, ids)
    with open(os.path.join(work, "ids_csv.csv"), encoding="utf-8") as f:
        id_rows = list(csv.reader(f))

    with open(os.path.join(OUT, "numbers.tsv"), "w", encoding="utf-8") as f:
        f.write("# row\tvalue\tformat\tlibreoffice\texpected\tnote\texpected in the re-saved copy\n")
        for row, (case, lo_text) in enumerate(zip(CASES, shown), start=1):
            value, code, note = case[:3]
            ours = expected(lo_text, case[3] if len(case) > 3 else None)
            resaved = case[4] if len(case) > 4 and case[4] is not None else ours
            f.write(f"{row}\t{value!r}\t{code}\t{lo_text}\t{ours}\t{note}\t{resaved}\n")
    with open(os.path.join(OUT, "ids_csv.tsv"), "w", encoding="utf-8") as f:
        for r in id_rows:
            f.write("\t".join(r) + "\t" + "\t".join(expected(c) for c in r) + "\n")
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(PROFILE, ignore_errors=True)


main()
