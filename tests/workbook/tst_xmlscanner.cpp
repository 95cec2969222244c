// The reader's XML scanner alone: the same document however the bytes are split, bounded
// work on hostile input (unterminated markup, deep nesting, huge tags), and the refusals.
#include "support/budget.h"
#include "utils/xlsx/xmlscanner.h"
#include "utils/xlsx/zippackage.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {

using utils::xlsx::XmlAttr;
using utils::xlsx::XmlScanner;

// Flattens the scanner's callbacks into one string, so a whole parse can be checked with a single
// comparison. Nothing is quoted or escaped: an attribute b="1" is logged as b=1, and an empty
// value leaves nothing after the equals sign.
class Recorder : public utils::xlsx::XmlHandler {
public:
    QByteArray log;
    void add(std::string_view v) { log.append(v.data(), qsizetype(v.size())); }
    bool start(std::string_view n, const std::vector<XmlAttr>& attrs) override
    {
        log.append('<');
        add(n);
        for (const XmlAttr& a : attrs) {
            log.append(' ');
            add(a.name);
            log.append('=');
            add(a.value);
        }
        log.append('>');
        return true;
    }
    bool end(std::string_view n) override
    {
        log.append("</");
        add(n);
        log.append('>');
        return true;
    }
    // Pieces are appended with no mark between them and the flag is ignored, so text delivered as
    // "1" then "2" logs the same as "12". Without this, logs would depend on where the input was
    // cut.
    bool text(std::string_view piece, bool) override
    {
        add(piece);
        return true;
    }
};

struct Outcome {
    XmlScanner::Status status = XmlScanner::NeedMore;
    QString error;
    QByteArray log;
};

// The document fed in two pieces, cut before byte `cut`.
Outcome scanCut(const QByteArray& doc, qsizetype cut)
{
    Recorder r;
    XmlScanner s(r);
    Outcome o;
    // The last argument marks the final piece, true here only when the cut falls at the very end.
    // Cut 0 gives an empty first piece, followed by the whole document as the final one.
    o.status = s.feed(doc.constData(), size_t(cut), cut == doc.size());
    // A scanner that already finished or failed gets no second piece. A root that closes before
    // the cut therefore ends the scan here.
    if (o.status == XmlScanner::NeedMore)
        o.status = s.feed(doc.constData() + cut, size_t(doc.size() - cut), true);
    o.error = s.error();
    o.log = r.log;
    return o;
}

// Feeds the document in pieces of `step` bytes: 10 bytes at step 7 arrive as 7, then 3 marked
// final. `step` must be positive for a non-empty document, or the position would never advance.
Outcome scan(const QByteArray& doc, qsizetype step)
{
    Recorder r;
    XmlScanner s(r);
    Outcome o;
    qsizetype pos = 0;
    // The body runs before the test so that an empty document still gets one feed, of zero bytes
    // and marked final, and yields a real status.
    do {
        const qsizetype n = std::min(step, doc.size() - pos);
        o.status = s.feed(doc.constData() + pos, size_t(n), pos + n == doc.size());
        pos += n;
    } while (o.status == XmlScanner::NeedMore && pos < doc.size());
    o.error = s.error();
    o.log = r.log;
    return o;
}

}  // namespace

class TestXmlScanner : public QObject {
    Q_OBJECT

private slots:
    void sameDocumentHoweverSplit_data();
    void sameDocumentHoweverSplit();
    void sameDocumentCutAnywhere_data();
    void sameDocumentCutAnywhere();
    void refuses_data();
    void refuses();
    void hostileInputIsLinear_data();
    void hostileInputIsLinear();
    void decodesEntities();
};

void TestXmlScanner::sameDocumentHoweverSplit_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QByteArray>("log");
    // The expected log shows what is dropped or rewritten: the byte order mark, the declaration
    // and the comment vanish, element and attribute names lose their prefixes, and the self-closed
    // c element gets both a start and an end.
    QTest::newRow("sheet")
        << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:ws xmlns:x=\"u\"><!-- a -- b -->"
                      "<c r=\"A1\" t='s'><v>12</v></c><c r=\"B1\"/><t><![CDATA[a<b]]></t></x:ws>")
        << QByteArray("<ws x=u><c r=A1 t=s><v>12</v></c><c r=B1></c><t>a<b</t></ws>");
    QTest::newRow("'>' inside quoted values") << QByteArray("<a b=\">>\" c='\"'/>") << QByteArray("<a b=>> c=\"></a>");
    QTest::newRow("spaces around '=' and before '/>'")
        << QByteArray("<a b = \"1\" c= '2'\n/><!-- -->") << QByteArray("<a b=1 c=2></a>");
    QTest::newRow("prefixed names, empty and '/' values")
        << QByteArray("<p:a p:b=\"\" c=\"/>\"><p:d e='x:y'/></p:a>") << QByteArray("<a b= c=/>><d e=x:y></d></a>");
    QTest::newRow("anything after the root is not read") << QByteArray("<a/>junk<") << QByteArray("<a></a>");
    QTest::newRow("empty comment before an end tag") << QByteArray("<a><!----></a>") << QByteArray("<a></a>");
    QTest::newRow("empty comments beside CDATA")
        << QByteArray("<a><!----><![CDATA[]]><!---->x<![CDATA[<!---->]]></a>") << QByteArray("<a>x<!----></a>");
    // XML end-of-line handling: CR LF and a lone CR in text and CDATA read as LF.
    QTest::newRow("CR LF in text and CDATA")
        << QByteArray("<a>x\r\ny\rz<![CDATA[p\r\nq\r]]>\r</a>") << QByteArray("<a>x\ny\nzp\nq\n\n</a>");
    QTest::newRow("attributes without blanks between")
        << QByteArray("<a b=\"1\"c='2'/>") << QByteArray("<a b=1 c=2></a>");
    // The explicit length is needed because the literal holds zero bytes, at which a plain C
    // string would end. Here it is 2 bytes of mark plus eight 2-byte units, 18 in all; U+4E2D
    // comes out as three UTF-8 bytes.
    QTest::newRow("UTF-16 LE with a byte order mark")
        << QByteArray("\xFF\xFE<\0a\0>\0\x2D\x4E<\0/\0a\0>\0", 18) << QByteArray("<a>\xE4\xB8\xAD</a>");
    // The units D83D and DE00 together form U+1F600, which must come out as one 4-byte UTF-8
    // sequence, not as two separate characters.
    QTest::newRow("UTF-16 LE, a surrogate pair")
        << QByteArray("\xFF\xFE<\0a\0>\0\x3D\xD8\x00\xDE<\0/\0a\0>\0", 20) << QByteArray("<a>\xF0\x9F\x98\x80</a>");
    // The digits of the encoding name are written as \x31 and \x36 because a plain digit after \0
    // would be read as part of the octal escape.
    QTest::newRow("UTF-16 BE, declared")
        << QByteArray("\xFE\xFF\0<\0?\0x\0m\0l\0 \0e\0n\0c\0o\0d\0i\0n\0g\0=\0'\0U\0T\0F\0-\0\x31\0\x36\0'\0?\0>"
                      "\0<\0a\0/\0>", 60)
        << QByteArray("<a></a>");
}

void TestXmlScanner::sameDocumentCutAnywhere_data()
{
    // Every document above and every XML part of the number fixture workbooks, each
    // cut in two at every byte: a token, a CR LF or a UTF-16 unit cut anywhere.
    sameDocumentHoweverSplit_data();  // its "log" column is not read here
    for (const char* file : {"cases_xlsxwriter.xlsx", "cases_libreoffice.xlsx"}) {
        utils::xlsx::ZipArchive zip;
        QCOMPARE(zip.open(QStringLiteral(IDV_WORKBOOK_TEST_DIR "/numbers/") + QLatin1String(file)), QString());
        for (const char* part : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                 "xl/styles.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}) {
            // Not every workbook has to hold each listed part, so an absent one is skipped instead
            // of failing.
            if (!zip.contains(QLatin1String(part)))
                continue;
            qint64 declared = 0;
            QCOMPARE(zip.openEntry(QLatin1String(part), &declared), QString());
            // The buffer takes the entry's declared size, and the read below must fill it
            // completely, so a short part cannot pass as test data.
            QByteArray bytes(qsizetype(declared), '\0');
            QCOMPARE(zip.read(bytes.data(), int(bytes.size())), int(bytes.size()));
            zip.closeEntry();
            QTest::addRow("%s %s", file, part) << bytes << QByteArray();
        }
    }
}

void TestXmlScanner::sameDocumentCutAnywhere()
{
    QFETCH(QByteArray, doc);
    // The uncut scan is the reference for every cut, so workbook parts need no hand-written log.
    // The lower bound of 1 keeps the step positive.
    const Outcome whole = scan(doc, std::max<qsizetype>(doc.size(), 1));
    QCOMPARE(whole.status, XmlScanner::Done);
    // Both ends are included, so n bytes cost n + 1 full scans. Keep documents small, as the time
    // grows with the square of their size.
    for (qsizetype cut = 0; cut <= doc.size(); ++cut) {
        const Outcome o = scanCut(doc, cut);
        if (o.status != whole.status || o.log != whole.log)
            QFAIL(qPrintable(QStringLiteral("cut at %1: %2 %3").arg(cut).arg(int(o.status)).arg(o.error)));
    }
}

void TestXmlScanner::sameDocumentHoweverSplit()
{
    QFETCH(QByteArray, doc);
    QFETCH(QByteArray, log);
    // Odd steps cut inside UTF-16 units. Step 2 keeps units whole but parts the surrogate pair,
    // whose halves start at bytes 8 and 10. The last step feeds everything at once.
    for (qsizetype step : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), doc.size()}) {
        const Outcome o = scan(doc, step);
        QVERIFY2(o.status == XmlScanner::Done, qPrintable(QStringLiteral("step %1: %2").arg(step).arg(o.error)));
        QCOMPARE(o.log, log);
    }
}

void TestXmlScanner::refuses_data()
{
    // The second column is a fragment that the error message must contain, not the full message.
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("error");
    QTest::newRow("DTD") << QByteArray("<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>") << "DTD";
    QTest::newRow("declared encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"GBK\"?><a/>") << "UTF-8";
    QTest::newRow("mismatched end") << QByteArray("<a><b></a>") << "不匹配";
    QTest::newRow("unterminated") << QByteArray("<a><b>") << "提前结束";
    QTest::newRow("unterminated comment") << QByteArray("<a><!-- x") << "提前结束";
    QTest::newRow("text outside the root") << QByteArray("x<a/>") << "根元素之外";
    QTest::newRow("attribute without quotes") << QByteArray("<a b=c/>") << "引号";
    QTest::newRow("'<' in a tag") << QByteArray("<a <b/>") << "<";
    QTest::newRow("'<' after a value") << QByteArray("<a b=\"1\"<c/>") << "<";
    QTest::newRow("'/' not before '>'") << QByteArray("<a / b=\"1\">") << "格式错误";
    // One level past the limit of 100. The fragment matters here: these tags are also never
    // closed, so a status check alone would pass even without a depth limit.
    QTest::newRow("nesting past the limit") << QByteArray("<a>").repeated(101) << "100 层";
    QTest::newRow("empty") << QByteArray() << "根元素";
}

void TestXmlScanner::refuses()
{
    QFETCH(QByteArray, doc);
    QFETCH(QString, error);
    // Each refusal must come with the same reason whether the bytes arrive singly or all at once.
    for (qsizetype step : {qsizetype(1), std::max<qsizetype>(doc.size(), 1)}) {
        const Outcome o = scan(doc, step);
        QCOMPARE(o.status, XmlScanner::Failed);
        QVERIFY2(o.error.contains(error), qPrintable(o.error));
    }
    // Nesting up to the limit is fine.
    const Outcome ok = scan(QByteArray("<a>").repeated(100) + QByteArray("</a>").repeated(100), 5);
    QCOMPARE(ok.status, XmlScanner::Done);
}

void TestXmlScanner::hostileInputIsLinear_data()
{
    // Each is fed in 256 KiB pieces, as the zip delivers parts; rescanning a pending token
    // from its start at each piece made these quadratic.
    QTest::addColumn<QByteArray>("doc");
    // The filler brings this and the next two documents to one byte under 16 MiB: 7 bytes of
    // opening plus 16 MiB - 8. In 256 KiB pieces that is 64 feeds; rescanning from the start at
    // each would read about 520 MiB instead of 16.
    QTest::newRow("unterminated comment, 16 MiB") << QByteArray("<a><!--") + QByteArray(16 * 1024 * 1024 - 8, 'x');
    QTest::newRow("unterminated CDATA, 16 MiB") << QByteArray("<a><![CDATA[") + QByteArray(16 * 1024 * 1024 - 13, 'x');
    QTest::newRow("start tag without end, 16 MiB") << QByteArray("<a><b c=\"") + QByteArray(16 * 1024 * 1024 - 10, 'x');
    // 1,333,333 open tags. The depth limit should stop the scan at the 101st, within the first
    // piece, so the remaining bytes are never fed.
    QTest::newRow("deep nesting, 4 MB") << QByteArray("<a>").repeated(4 * 1000 * 1000 / 3);
}

void TestXmlScanner::hostileInputIsLinear()
{
    QFETCH(QByteArray, doc);
    QElapsedTimer t;
    t.start();
    const Outcome o = scan(doc, 256 * 1024);
    const qint64 ms = t.elapsed();
    // Printed before the checks, so the timing is on record even when one of them fails.
    qInfo("%lld bytes refused in %lld ms: %s", (long long)doc.size(), (long long)ms, qPrintable(o.error));
    QCOMPARE(o.status, XmlScanner::Failed);
    // The limit is scaled by kSlowdown, so it is not a fixed two seconds in every build.
    QVERIFY2(ms < 2000 * testsupport::kSlowdown, qPrintable(QString::number(ms)));
}

void TestXmlScanner::decodesEntities()
{
    QString out;
    // Covers the five predefined entities and both numeric forms: hexadecimal 4E2D is 中 and
    // decimal 25991 (hexadecimal 6587) is 文.
    QVERIFY(utils::xlsx::DecodeXmlText("a&lt;&gt;&amp;&quot;&apos;&#x4E2D;&#25991;", &out));
    QCOMPARE(out, QStringLiteral("a<>&\"'中文"));
    // XML predefines only five names and nbsp is not among them. The cases below are a zero
    // character, a lone surrogate and a bare ampersand, none of which XML allows.
    QVERIFY(!utils::xlsx::DecodeXmlText("&nbsp;", &out));
    QVERIFY(!utils::xlsx::DecodeXmlText("&#0;", &out));
    QVERIFY(!utils::xlsx::DecodeXmlText("&#xD800;", &out));
    QVERIFY(!utils::xlsx::DecodeXmlText("a & b", &out));
}

QTEST_GUILESS_MAIN(TestXmlScanner)
#include "tst_xmlscanner.moc"
