#!/usr/bin/python3
"""Writes the seed corpora in corpus/<target>/. Workbooks come from openpyxl, each also
re-packed with stored (uncompressed) parts, so that the fuzzer's byte mutations land in the
XML instead of breaking the deflate stream. Small on purpose: libFuzzer grows its own.
The encrypted-*.bin seeds are workbooks encrypted with the default password. The hostile-*.xlsx workbook seeds come from tests/workbook/make_hostile.py; the seeds of the
XML scanner and number format targets are small hand-made hostile inputs, the masking
target's diagnostic lines with keys and personal numbers, the sent-wave target's files of
two slots.

usage: make_seeds.py [FUZZDIR]
"""
import datetime
import io
import os
import sys
import zipfile

import openpyxl

HERE = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
WB = os.path.join(HERE, "corpus", "workbook")
ANS = os.path.join(HERE, "corpus", "answer")
os.makedirs(WB, exist_ok=True)
os.makedirs(ANS, exist_ok=True)
FIXED = (2020, 1, 1, 0, 0, 0)  # fixed entry times: the same seeds on every run


def repack(data, compression):
    src = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as dst:
        for info in src.infolist():
            dst.writestr(zipfile.ZipInfo(info.filename, FIXED), src.read(info.filename), compression)
    return out.getvalue()


def save(wb, name):
    buf = io.BytesIO()
    wb.save(buf)
    with open(os.path.join(WB, name + ".xlsx"), "wb") as f:
        f.write(repack(buf.getvalue(), zipfile.ZIP_DEFLATED))
    with open(os.path.join(WB, name + "-stored.xlsx"), "wb") as f:
        f.write(repack(buf.getvalue(), zipfile.ZIP_STORED))


def records():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "名单"
    ws.append(["姓名", "身份证号", "手机号", "银行卡号"])
    ws.append(["张三", "11010519491231002X", 13800138000, "6222020200112233445"])
    ws.append(["李四", "110101199003071234", None, "6222020200112233446"])
    save(wb, "records")


def formats():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = datetime.date(2021, 3, 4)
    ws["A1"].number_format = "yyyy/m/d"
    ws["B1"] = 0.125
    ws["B1"].number_format = "0.00%"
    ws["C1"] = 1234567.891
    ws["C1"].number_format = "#,##0.00"
    ws["D1"] = True
    ws["B3"] = "=A1+1"
    ws["E2"] = datetime.datetime(2020, 2, 29, 13, 45, 10)
    wb.create_sheet("第二页")["A1"] = "x"
    save(wb, "formats")


def inline_strings():
    # Hand-written parts: inline strings, a shared string, no dimension, rows out of order.
    ns = ('xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
          'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"')
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0"?><workbook {ns}><workbookPr date1904="1"/><sheets>'
                           f'<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                      f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/>'
                                      f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f'<?xml version="1.0"?><sst {ns} count="1" uniqueCount="1"><si><r><t>a_x000D_b</t></r>'
                                f'<r><t xml:space="preserve"> &amp;c</t></r></si></sst>',
        "xl/worksheets/sheet1.xml": f'<?xml version="1.0"?><worksheet {ns}><sheetData>'
                                    f'<row r="3"><c r="C3" t="inlineStr"><is><t>王五</t></is></c></row>'
                                    f'<row r="1"><c r="A1" t="s"><v>0</v></c><c t="str"><v>x&lt;y</v></c>'
                                    f'<c r="D1" t="b"><v>0</v></c><c r="E1" t="e"><v>#N/A</v></c>'
                                    f'<c r="F1" t="d"><v>2021-05-06T07:08:09</v></c></row>'
                                    f'</sheetData></worksheet>',
    }
    with zipfile.ZipFile(os.path.join(WB, "inline-stored.xlsx"), "w", zipfile.ZIP_STORED) as z:
        for name, text in parts.items():
            z.writestr(zipfile.ZipInfo(name, FIXED), text.encode())


ANSWERS = {
    "success": '{"error_code":0,"reason":"成功","result":{"res":1,"orderid":"J1","resmsg":"一致"}}',
    "detail": '{"error_code":0,"reason":"R","result":{"res":2,"jobid":"J2","message":"不一致","error_code_detail":3}}',
    "pause": '{"error_code":10001,"reason":"错误的请求KEY","result":null}',
    "failure-detail": '{"error_code":220803,"reason":"R","result":{"error_code_detail":5.5,"jobid":42}}',
    "odd-kinds": '{"error_code":0.5,"reason":"R","result":{"res":true,"orderid":[1,"a"],"resmsg":{"k":null}}}',
    "huge-numbers": '{"error_code":1e300,"reason":"R","result":{"res":-1e300,"orderid":-0.0}}',
    "null": 'null',
    "text-code": '{"error_code":"0","reason":1}',
}


def answers():
    for name, text in ANSWERS.items():
        with open(os.path.join(ANS, name + ".json"), "w", encoding="utf-8") as f:
            f.write(text)


KEY = "0123456789abcdef0123456789ABCDEF"  # the key fuzz_mask registers
LINES = {
    "answer": 'resp: {"error_code":0,"reason":"成功","result":{"realname":"王建国",'
              '"idcard":"11010519800101002X","res":1}}',
    "split-key": '{"error_code":10001,"reason":"bad key %s","result":{"orderid":"%s","res":1}}'
                 % (KEY[:16], KEY[16:]),
    "full-width": "手机号１３８１２３４５６７８与身份证１１０１０５１９８００１０１００２Ｘ不符，"
                  "卡号６２２２　０２１０　０１１２　３４５６　７８９",
    "groups": "123 123 123 123 123 123 123a 1234-1234-1234-1234y",
    "verdict": "---- 查询失败 10001:%s:%s  ==：jobid： result:查询失败 msg:10001" % (KEY[:10], KEY[10:]),
    "encoded": "GET /q?realname=%E5%BC%A0%E4%BC%9F&id_card=110105198001010024&key="
               + "".join("%%%02X" % ord(c) for c in KEY),
}


def lines():
    folder = os.path.join(HERE, "corpus", "mask")
    os.makedirs(folder, exist_ok=True)
    for name, text in LINES.items():
        with open(os.path.join(folder, name + ".txt"), "w", encoding="utf-8") as f:
            f.write(text)


def encrypted():
    # Workbooks encrypted with the built-in default password (Standard and Agile): seeds of
    # the compound-file target; the Standard one also of the workbook target, which
    # decrypts it (each try of a key costs 50,000 hash rounds, Agile's 100,000 of SHA-512).
    sys.path.insert(0, os.path.join(HERE, "..", "tools", "oracle"))
    import encrypt_workbook
    cfb = os.path.join(HERE, "corpus", "compoundfile")
    os.makedirs(cfb, exist_ok=True)
    wb = openpyxl.Workbook()
    wb.active.append(["姓名", "身份证号"])
    wb.active.append(["张三", "11010119900307123X"])
    buf = io.BytesIO()
    wb.save(buf)
    plain = repack(buf.getvalue(), zipfile.ZIP_DEFLATED)
    for name, agile in (("standard", False), ("agile", True)):
        data = encrypt_workbook.encrypt(plain, use_agile=agile)
        for folder in (cfb, WB) if not agile else (cfb,):
            with open(os.path.join(folder, "encrypted-%s.bin" % name), "wb") as f:
                f.write(data)


def sent_waves():
    # Files of the wave let go: two whole slots, and the newer one torn. Laid out as
    # src/model/sentwave.cpp writes them (magic, sequence, count, ids, SHA-256 prefix).
    import hashlib
    import struct
    folder = os.path.join(HERE, "corpus", "sentwave")
    os.makedirs(folder, exist_ok=True)

    def slot(sequence, ids):
        body = b"IDVSENT1" + struct.pack("<QI", sequence, len(ids)) + b"".join(struct.pack("<q", i) for i in ids)
        body = body.ljust(504, b"\0")
        return body + hashlib.sha256(body).digest()[:8]

    whole = slot(1, [1, 2, 3, 4, 5]) + slot(2, list(range(6, 26)))
    torn = whole[:600] + b"torn" + whole[604:]
    for name, data in (("two-slots", whole), ("newer-torn", torn)):
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(data)


records()
formats()
inline_strings()
answers()
lines()
encrypted()
sent_waves()
