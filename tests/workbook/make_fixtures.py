#!/usr/bin/env python3
"""Builds the workbook fixtures with software other than ours: openpyxl for ordinary
workbooks, and zipfile with hand-written parts where a case needs exact XML (inline
strings, missing dimension, odd workbook order, hostile input).

usage: make_fixtures.py OUTDIR
"""
import datetime
import hashlib
import io
import os
import struct
import sys
import zipfile

import openpyxl

OUT = sys.argv[1]
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def out(name):
    return os.path.join(OUT, name)


# ---- openpyxl workbooks ------------------------------------------------------------------

def text_and_numbers():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["姓名", "身份证号", "手机号", "小数"])
    ws.append(["张三", "11010119900307123X", 13800138000, 0.5])
    ws.append(["李四", "110101199003071234", -7, 123456789012345])
    wb.save(out("text_numbers.xlsx"))


def scientific_ids():
    # Short numbers shown in scientific form: digits lost only in a digit-string column.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["姓名", "身份证号", "备注"])
    ws.append(["张三", 110101199003, 110101199003])
    ws.append(["李四", "110101199003071234", 7])
    ws["B2"].number_format = "0.00E+00"
    ws["C2"].number_format = "0.00E+00"
    wb.save(out("scientific_ids.xlsx"))


def shifted():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["B1"] = "姓名"
    ws["C1"] = "身份证号"
    ws["B2"] = "张三"
    ws["C2"] = "110101199003071234"
    ws["B3"] = "李四"
    ws["C3"] = "11010119900307123X"
    wb.save(out("shifted.xlsx"))


def formats():
    wb = openpyxl.Workbook()
    ws = wb.active
    cells = [
        (3.14159, "0.00"),
        (1234567, "#,##0"),
        (1234.5, "#,##0.00"),
        (0.256, "0%"),
        (0.256, "0.00%"),
        (13800138000, "@"),
        (2.5, "0"),
        (datetime.datetime(2024, 3, 5, 14, 30), "yyyy-mm-dd h:mm:ss"),
        (datetime.date(2024, 3, 5), "mm-dd-yy"),  # built-in 14
        (datetime.date(2024, 3, 5), 'yyyy"年"m"月"d"日"'),
        (0.75, "h:mm"),  # built-in 20
        (True, "General"),
        (False, "General"),
        (0.001, "General"),
    ]
    ws.append([v for v, _ in cells])
    for i, (_, fmt) in enumerate(cells, start=1):
        ws.cell(row=1, column=i).number_format = fmt
    ws.append(["#N/A"])  # openpyxl stores this as an error cell
    wb.save(out("formats.xlsx"))


def format_cases():
    # One value per row; the expected texts live in the test's table, row by row.
    cases = [
        (2.675, "0.00"),
        (-1234.5, "#,##0.00"),
        (-0.001, "0.00"),
        (1e21, "General"),
        (123456789.125, "General"),
        (45356.75, "yyyy/m/d h:mm AM/PM"),
        (1.5, "[h]:mm:ss"),
        (0.999999, "h:mm:ss"),
        (60, "yyyy-mm-dd"),
        (123, '0"元"'),
        (5, "000000"),
        (45356, "dddd, mmmm d, yyyy"),
        (0.75, "h:mm AM/PM"),  # built-in 18
    ]
    wb = openpyxl.Workbook()
    ws = wb.active
    for i, (v, fmt) in enumerate(cases, start=1):
        c = ws.cell(row=i, column=1, value=v)
        c.number_format = fmt
    wb.save(out("format_cases.xlsx"))


def empty():
    openpyxl.Workbook().save(out("empty.xlsx"))


def many_rows():
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("大表")
    ws.append(["姓名", "身份证号"])
    for i in range(20000):
        ws.append(["name%d" % i, "1101011990%08d" % i])
    wb.save(out("many_rows.xlsx"))


# ---- hand-written packages ---------------------------------------------------------------

def package(path, sheets, shared=None, styles=None, workbook_xml=None, absolute=False,
            order=None, extra=None, rels_xml=None):
    """sheets: list of (name, part_file, xml) in workbook order; xml may be bytes."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        # Content types as spreadsheets write them: LibreOffice, the oracle, needs them.
        ct = "application/vnd.openxmlformats-officedocument.spreadsheetml."
        overrides = [("/xl/workbook.xml", ct + "sheet.main+xml")]
        overrides += [("/xl/worksheets/" + part, ct + "worksheet+xml") for _, part, _ in sheets]
        if shared is not None:
            overrides.append(("/xl/sharedStrings.xml", ct + "sharedStrings+xml"))
        if styles is not None:
            overrides.append(("/xl/styles.xml", ct + "styles+xml"))
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   + "".join('<Override PartName="%s" ContentType="%s"/>' % o for o in overrides) + "</Types>")
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % REL)
        rels = []
        entries = []
        for i, (name, part, _) in enumerate(sheets, start=1):
            target = ("/xl/worksheets/" if absolute else "worksheets/") + part
            rels.append('<Relationship Id="rId%d" Type="%s/worksheet" Target="%s"/>' % (i, REL, target))
            entries.append('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (name, i, i))
        if shared is not None:
            rels.append('<Relationship Id="rIdS" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % REL)
        if styles is not None:
            rels.append('<Relationship Id="rIdT" Type="%s/styles" Target="styles.xml"/>' % REL)
        z.writestr("xl/_rels/workbook.xml.rels", rels_xml if rels_xml is not None else
                   '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   + "".join(rels) + "</Relationships>")
        z.writestr("xl/workbook.xml", workbook_xml if workbook_xml is not None else
                   '<?xml version="1.0" encoding="UTF-8"?><workbook %s><sheets>%s</sheets></workbook>' % (NS, "".join(entries)))
        for _, part, xml in sorted(sheets, key=lambda s: s[1]):
            if xml is not None:
                z.writestr("xl/worksheets/" + part, xml)
        if shared is not None:
            z.writestr("xl/sharedStrings.xml", shared)
        if styles is not None:
            z.writestr("xl/styles.xml", styles)
        for name, data in (extra or []):
            z.writestr(name, data)


def sheet(body, dimension=None):
    dim = '<dimension ref="%s"/>' % dimension if dimension else ""
    return '<?xml version="1.0" encoding="UTF-8"?><worksheet %s>%s<sheetData>%s</sheetData></worksheet>' % (NS, dim, body)


def raw_cases():
    # First sheet in workbook order lives in sheet2.xml; targets are absolute.
    package(out("order.xlsx"), [
        ("数据", "sheet2.xml", sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>second file</t></is></c></row>', "A1")),
        ("Other", "sheet1.xml", sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>first file</t></is></c></row>', "A1")),
        ("第三", "sheet3.xml", sheet("")),
    ], absolute=True)

    # Inline strings, a rich-text inline run, no dimension element.
    package(out("inline.xlsx"), [("S", "sheet1.xml", sheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c>'
        '<c r="B1" t="inlineStr"><is><r><t>身份</t></r><r><rPr><b/></rPr><t>证号</t></r></is></c></row>'
        '<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve"> 张三 </t></is></c>'
        '<c r="C2" t="inlineStr"><is><t>x</t></is></c></row>'))])

    # Blank cells in the middle, missing rows, an empty styled cell, trailing empty rows.
    package(out("blanks.xlsx"), [("S", "sheet1.xml", sheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c></row>'
        '<row r="3"><c r="A3" s="0"/><c r="B3"><v>2</v></c><c r="C3" s="0"/></row>'
        '<row r="4"><c r="A4" t="inlineStr"><is><t></t></is></c></row>'
        '<row r="6"><c r="D6" s="0"/></row>', "A1:D6"))])

    # Shared strings (rich text with a phonetic run, an escaped CR), booleans, errors,
    # cached formula strings, cells without references.
    sst = ('<?xml version="1.0" encoding="UTF-8"?><sst %s count="3" uniqueCount="3">'
           '<si><t>plain</t></si>'
           '<si><r><t>ri</t></r><r><rPr><i/></rPr><t>ch</t></r><rPh sb="0" eb="1"><t>PHONETIC</t></rPh></si>'
           '<si><t>line_x000D_break</t></si>'
           '<si><t>a&amp;b &lt;&#x4E2D;&#25991;&gt;</t></si></sst>') % NS
    package(out("kinds.xlsx"), [("S", "sheet1.xml", sheet(
        '<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c t="s"><v>3</v></c></row>'
        '<row><c t="b"><v>1</v></c><c t="b"><v>0</v></c><c t="e"><v>#N/A</v></c>'
        '<c t="str"><f>CONCAT("a","b")</f><v>ab</v></c><c><f>1+1</f><v>2</v></c>'
        '<c t="inlineStr"><is><t><![CDATA[x&y<z]]></t></is></c></row>'))], shared=sst)

    # Hostile or broken input.
    package(out("no_sheets.xlsx"), [], workbook_xml='<?xml version="1.0"?><workbook %s><sheets/></workbook>' % NS)
    package(out("malformed.xlsx"), [("S", "sheet1.xml",
                                     sheet('<row r="1"><c r="A1"><v>1</v></row>'))])
    laughs = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">' + "".join(
        '<!ENTITY lol%d "%s">' % (i, ("&lol%d;" % (i - 1) if i > 1 else "&lol;") * 10) for i in range(1, 10)) + ']>'
    package(out("laughs.xlsx"), [("S", "sheet1.xml", laughs + '<worksheet %s><sheetData><row r="1">'
                                  '<c r="A1" t="inlineStr"><is><t>&lol9;</t></is></c></row></sheetData></worksheet>' % NS)])
    package(out("unclosed.xlsx"), [("S", "sheet1.xml",
                                    sheet('<row r="1"><c r="A1"><v>1</v></c></row>')[:-30])])
    package(out("bad_entity.xlsx"), [("S", "sheet1.xml",
                                      sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>&foo;</t></is></c></row>'))])
    package(out("laughs_workbook.xlsx"), [("S", "sheet1.xml", sheet(""))],
            workbook_xml=laughs + '<workbook %s><sheets><sheet name="&lol9;" sheetId="1" r:id="rId1"/></sheets></workbook>' % NS)
    package(out("malformed_workbook.xlsx"), [("S", "sheet1.xml", sheet(""))],
            workbook_xml='<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"></sheets></workbook>' % NS)
    package(out("bad_sst_index.xlsx"), [("S", "sheet1.xml", sheet('<row r="1"><c r="A1" t="s"><v>5</v></c></row>'))],
            shared='<?xml version="1.0"?><sst %s><si><t>only</t></si></sst>' % NS)
    # A fault in the shared strings and one in the sheet: the shared strings' is told.
    package(out("bad_sst_and_sheet.xlsx"), [("S", "sheet1.xml", sheet('<row r="1"><c r="A1" t="s"><v>0</v></row>'))],
            shared='<?xml version="1.0"?><sst %s><si><t>ok</t></si><si><t>&foo;</t></si></sst>' % NS)
    # Many shared strings, column A using them in order, column B from the last back to the
    # first, column C inline, so the sheet runs ahead of them and behind them in turn.
    n = 10000
    package(out("sst_orders.xlsx"), [("S", "sheet1.xml", sheet("".join(
        '<row r="%d"><c r="A%d" t="s"><v>%d</v></c><c r="B%d" t="s"><v>%d</v></c>'
        '<c r="C%d" t="inlineStr"><is><t>r%d</t></is></c></row>' % (i + 1, i + 1, i, i + 1, n - 1 - i, i + 1, i)
        for i in range(n))))],
            shared='<?xml version="1.0"?><sst %s>%s</sst>' % (NS, "".join("<si><t>s%d</t></si>" % i for i in range(n))))
    package(out("too_many_rows.xlsx"), [("S", "sheet1.xml", sheet(
        '<row r="1"><c r="A1"><v>1</v></c></row><row r="1048577"><c r="A1048577"><v>1</v></c></row>'))])
    package(out("million_columns.xlsx"), [("S", "sheet1.xml", sheet(
        '<row r="1">' + "<c><v>1</v></c>" * 1000000 + "</row>"))])

    with zipfile.ZipFile(out("no_workbook.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("hello.txt", "not a workbook")
    not_workbooks()
    with open(out("not_zip.xlsx"), "wb") as f:
        f.write(b"PK but not really a zip archive, just text\n" * 100)
    with open(out("text_numbers.xlsx"), "rb") as f:
        data = f.read()
    with open(out("truncated.xlsx"), "wb") as f:
        f.write(data[: len(data) // 2])


def wild_cases():
    """Slips found in workbooks from the wild: what LibreOffice reads, and what two readers
    would read differently."""
    cell = '<c r="A%d" t="s"><v>%d</v></c>'
    # Line breaks written as CR LF (and a lone CR) inside XML text, next to _x000D_ escapes.
    sst = ('<?xml version="1.0" encoding="UTF-8"?><sst %s>'
           '<si><t>Hello\r\nFoo</t></si><si><t>a_x000D_\r\nb</t></si><si><t>a_x000D_\nb</t></si>'
           '<si><t>lone\rcr</t></si></sst>') % NS
    package(out("crlf.xlsx"), [("S", "sheet1.xml", sheet(
        "".join('<row r="%d">%s</row>' % (i + 1, cell % (i + 1, i)) for i in range(4))
        + '<row r="5"><c r="A5" t="inlineStr"><is><t>x\r\ny</t></is></c></row>'
        '<row r="6"><c r="A6" t="inlineStr"><is><t><![CDATA[p\r\nq]]></t></is></c></row>'))], shared=sst)
    one = [("S", "sheet1.xml", sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>first</t></is></c></row>'))]
    # Two entries of one name, exactly or but for case: readers differ on which counts.
    other = sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>second</t></is></c></row>')
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        package(out("dup_entry.xlsx"), one, extra=[("xl/worksheets/sheet1.xml", other)])
        package(out("dup_case.xlsx"), one, extra=[("xl/worksheets/Sheet1.xml", other)])
    # A later sheet (never read) with an empty relationship id.
    package(out("empty_rid_later.xlsx"), one + [("T", "sheet2.xml", sheet(""))],
            workbook_xml='<?xml version="1.0"?><workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
                         '<sheet name="T" sheetId="2" r:id=""/></sheets></workbook>' % NS)
    # The sheet in UTF-16 (little-endian, with its byte order mark).
    package(out("utf16_sheet.xlsx"), [("S", "sheet1.xml", b"\xff\xfe" + sheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>中文 UTF-16</t></is></c></row>').replace(
        'encoding="UTF-8"', 'encoding="UTF-16"').encode("utf-16-le"))])
    # The workbook part in UTF-16, big-endian, with its byte order mark.
    package(out("utf16_workbook.xlsx"), one, workbook_xml=b"\xfe\xff" + (
        '<?xml version="1.0" encoding="UTF-16"?><workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
        '</sheets></workbook>' % NS).encode("utf-16-be"))
    # Attributes without blanks between them in the relationships part.
    package(out("rels_no_blanks.xlsx"), one, rels_xml=(
        '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1"Type="%s/worksheet"Target="worksheets/sheet1.xml"/></Relationships>' % REL))
    # Date cells written as ISO dates around day 0 and the 1900 system's leap day, as
    # LibreOffice shows them: each its own calendar day.
    day0_styles = ('<?xml version="1.0" encoding="UTF-8"?><styleSheet %s><numFmts count="2">'
                   '<numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/><numFmt numFmtId="165" formatCode="yyyy-mm-dd aaaa"/>'
                   '</numFmts><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs>'
                   '</styleSheet>') % NS
    day0_cells = [("1", "1899-12-30T12:00:00"), ("1", "1899-12-30T00:00:00"), ("2", "1899-12-31T00:00:00"),
                  ("2", "1900-01-01T00:00:00"), ("2", "1900-02-28T00:00:00"), ("2", "1900-03-01T00:00:00"),
                  ("1", "1899-12-31T18:30:00")]
    package(out("date_cells_day0.xlsx"), [("S", "sheet1.xml", sheet('<row r="1">%s</row>' % "".join(
        '<c r="%s1" t="d" s="%s"><v>%s</v></c>' % (chr(65 + i), st, v) for i, (st, v) in enumerate(day0_cells))))],
            styles=day0_styles)
    # The 1904 date system: day 0 is 1904-01-01 and 1904 has its real 29 February; numbers
    # and an ISO date cell count from that day.
    styles1904 = ('<?xml version="1.0" encoding="UTF-8"?><styleSheet %s><numFmts count="3">'
                  '<numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm"/><numFmt numFmtId="165" formatCode="yyyy-mm-dd aaaa"/>'
                  '<numFmt numFmtId="166" formatCode="[$-404]gge&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/></numFmts>'
                  '<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/></cellXfs>'
                  '</styleSheet>') % NS
    cells1904 = [("", "1", "0.5"), ("", "2", "0"), ("", "3", "0.25"), ("", "2", "59"), ("", "2", "60"),
                 ("", "1", "1462.75"), ("d", "1", "1904-01-01T06:00:00"), ("", "2", "0.99999999")]
    package(out("date1904_day0.xlsx"), [("S", "sheet1.xml", sheet('<row r="1">%s</row>' % "".join(
        '<c r="%s1"%s s="%s"><v>%s</v></c>' % (chr(65 + i), ' t="%s"' % t if t else "", st, v)
        for i, (t, st, v) in enumerate(cells1904))))], styles=styles1904,
            workbook_xml='<?xml version="1.0" encoding="UTF-8"?><workbook %s><workbookPr date1904="1"/>'
                         '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % NS)
    # Text after the root element of the sheet and of the workbook part.
    package(out("text_after_root.xlsx"), [("S", "sheet1.xml", sheet(
        '<row r="1"><c r="A1" t="inlineStr"><is><t>first</t></is></c></row>') + "\ntrailing text")],
            workbook_xml='<?xml version="1.0"?><workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/>'
                         '</sheets></workbook>' % NS)


def extra_fields():
    """A workbook with 100 more entries, each with a 64 KB extra field of zeros: the zip
    reader walks such a field four bytes at a time, seeking before each step."""
    path = out("extra_fields.xlsx")
    package(path, [("S", "sheet1.xml", sheet('<row r="1"><c r="A1" t="inlineStr"><is><t>first</t></is></c></row>'))])
    with zipfile.ZipFile(path, "a", zipfile.ZIP_STORED) as z:
        for i in range(100):
            info = zipfile.ZipInfo("docProps/extra%d.bin" % i, date_time=(2020, 1, 1, 0, 0, 0))
            info.extra = b"\0" * 65000
            z.writestr(info, b"x")


def not_workbooks():
    # A word-processing document renamed .xlsx: a valid package whose main part is no workbook.
    with zipfile.ZipFile(out("renamed_docx.xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="word/document.xml"/></Relationships>' % REL)
        z.writestr("word/document.xml", '<?xml version="1.0"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                   '<w:body><w:p><w:r><w:t>hello</w:t></w:r></w:p></w:body></w:document>')
    # The zip's own (traditional) encryption: the flag bit on every entry is what marks it.
    with open(out("text_numbers.xlsx"), "rb") as f:
        data = bytearray(f.read())
    for sig, flag_at in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        i = data.find(sig)
        while i >= 0:
            data[i + flag_at] |= 1
            i = data.find(sig, i + 4)
    with open(out("zipcrypto.xlsx"), "wb") as f:
        f.write(bytes(data))
    # A workbook saved with an open password is an OLE compound file with an
    # EncryptedPackage stream; an old .xls is an OLE file without one.
    ole = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 1016
    with open(out("encrypted_ole.xlsx"), "wb") as f:
        f.write(ole + "EncryptedPackage".encode("utf-16-le") + b"\0" * 4000)
    with open(out("old_xls.xlsx"), "wb") as f:
        f.write(ole + "Workbook".encode("utf-16-le") + b"\0" * 4000)
    encrypted()
    # A differential style (conditional formatting) reusing a cell format's id.
    styles = ('<?xml version="1.0"?><styleSheet %s><numFmts count="1"><numFmt numFmtId="164" formatCode="0.00"/></numFmts>'
              '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs>'
              '<dxfs count="1"><dxf><numFmt numFmtId="164" formatCode="0%%"/></dxf></dxfs></styleSheet>') % NS
    package(out("dxfs.xlsx"), [("S", "sheet1.xml", sheet('<row r="1"><c r="A1" s="1"><v>0.5</v></c></row>'))], styles=styles)


def encrypted():
    # Workbooks encrypted as spreadsheets do (tools/oracle/encrypt_workbook.py): with the
    # built-in default password, which LibreOffice opens without asking, and with one of
    # their own; then broken ones.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "oracle"))
    import encrypt_workbook
    with open(out("text_numbers.xlsx"), "rb") as f:
        plain = f.read()
    files = {
        "default_password_standard.xlsx": encrypt_workbook.encrypt(plain),
        "default_password_agile.xlsx": encrypt_workbook.encrypt(plain, use_agile=True),
        "own_password_standard.xlsx": encrypt_workbook.encrypt(plain, "secret"),
        "own_password_agile.xlsx": encrypt_workbook.encrypt(plain, "secret", use_agile=True),
    }
    # Past 7 MB a compound file lists its sector table in DIFAT sectors too: the workbook
    # with 8 MiB of stored padding.
    padded = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(plain)) as src, zipfile.ZipFile(padded, "w", zipfile.ZIP_DEFLATED) as z:
        for info in src.infolist():
            z.writestr(info, src.read(info.filename))
        blob = b"".join(hashlib.sha512(b"%d" % k).digest() for k in range(8 * 1024 * 1024 // 64))
        z.writestr(zipfile.ZipInfo("docProps/padding.bin", (2020, 1, 1, 0, 0, 0)), blob, zipfile.ZIP_STORED)
    files["default_password_large.xlsx"] = encrypt_workbook.encrypt(padded.getvalue())
    std = bytearray(files["default_password_standard.xlsx"])
    # Its last sector (the sector table) cut off.
    files["encrypted_truncated.xlsx"] = bytes(std[:-512])
    # Encrypted with RC4 (CryptoAPI), which this reader does not decrypt: the version and
    # flags of EncryptionInfo, the first stream in the mini stream (sector 0).
    rc4 = bytearray(std)
    struct.pack_into("<HHI", rc4, 512, 4, 2, 0x04)
    files["encrypted_rc4.xlsx"] = bytes(rc4)
    # The package's sector chain (from sector 2, after the mini stream and its table)
    # pointing back at itself.
    fat_sector = struct.unpack_from("<I", std, 76)[0]
    struct.pack_into("<I", std, 512 * (fat_sector + 1) + 4 * 2, 2)
    files["encrypted_chain_loop.xlsx"] = bytes(std)
    for name, data in files.items():
        with open(out(name), "wb") as f:
            f.write(data)


def zip_bomb():
    # A valid sheet opening followed by 2 GiB of zeros: deflates to a couple of MB.
    path = out("bomb.xlsx")
    package(path, [("S", "sheet1.xml", None)])
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(('<?xml version="1.0"?><worksheet %s><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>' % NS).encode())
            chunk = b"0" * (1 << 20)
            for _ in range(2048):
                f.write(chunk)
            f.write(b"</t></is></c></row></sheetData></worksheet>")


if __name__ == "__main__":
    text_and_numbers()
    scientific_ids()
    shifted()
    formats()
    format_cases()
    empty()
    many_rows()
    raw_cases()
    wild_cases()
    extra_fields()
    if os.environ.get("IDV_SKIP_BOMB") != "1":
        zip_bomb()
