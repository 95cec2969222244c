#!/usr/bin/env python3
"""Writes small hostile workbooks, each asking for unbounded work from a careless reader.
They are made at test time (some inflate to megabytes) and not kept.

usage: make_hostile.py OUTDIR
"""
import os
import sys
import zipfile

OUT = sys.argv[1]
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def package(name, sheet, shared=None, styles=None, workbook=None):
    with zipfile.ZipFile(os.path.join(OUT, name), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("_rels/.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % REL)
        rels = '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>' % REL
        if shared is not None:
            rels += '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/>' % REL
            z.writestr("xl/sharedStrings.xml", shared)
        if styles is not None:
            rels += '<Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/>' % REL
            z.writestr("xl/styles.xml", styles)
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">%s</Relationships>' % rels)
        z.writestr("xl/workbook.xml", workbook or
                   '<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>' % NS)
        z.writestr("xl/worksheets/sheet1.xml", sheet)


def sheet(rows):
    return '<worksheet %s><sheetData>%s</sheetData></worksheet>' % (NS, rows)


def styled(code):
    return ('<styleSheet %s><numFmts count="1"><numFmt numFmtId="164" formatCode="%s"/></numFmts>'
            '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164"/></cellXfs></styleSheet>') % (NS, code)


numbers = "".join('<row r="%d"><c r="A%d" s="1"><v>%d</v></c></row>' % (i, i, i) for i in range(1, 301))

# One 4 MiB shared string referenced by 1,000 rows x 2 cells.
package("big_shared_string.xlsx",
        sheet("".join('<row r="%d"><c r="A%d" t="s"><v>0</v></c><c r="B%d" t="s"><v>0</v></c></row>' % (i, i, i)
                      for i in range(1, 1001))),
        shared='<sst %s><si><t>%s</t></si></sst>' % (NS, "x" * (4 << 20)))
# A number format with a 4 Mi-character literal; one with 1 Mi percent signs.
package("format_literal.xlsx", sheet(numbers), styles=styled("&quot;" + "x" * (4 << 20) + "&quot;"))
package("format_percent.xlsx", sheet(numbers), styles=styled("%" * (1 << 20)))
# "0" followed by 100,000 commas.
package("format_commas.xlsx", sheet(numbers), styles=styled("0" + "," * 100000))
# An unterminated comment in a 6.5 MB sheet.
package("unterminated_comment.xlsx",
        '<worksheet %s><sheetData><row r="1"><c r="A1"><v>1</v></c></row><!--' % NS + "<row>x</row>" * 540000)
# Deep nesting: a 4 MB sheet and a 3.8 MB workbook part.
package("deep_sheet.xlsx", '<worksheet %s><sheetData>' % NS + "<a>" * (4000000 // 3))
package("deep_workbook.xlsx", sheet(""),
        workbook='<workbook %s><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets>' % NS + "<x>" * (3800000 // 3))
