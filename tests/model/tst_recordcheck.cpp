// The checks behind the import report: the identity-card rule with real check characters,
// mobiles, bank cards, surface accidents, and a sheet with skipped rows whose findings must
// carry the workbook's own row numbers.
#include "model/recordcheck.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Builds identity numbers with correct check characters from its own arithmetic, then holds the
// model's checks against them, first value by value and then over whole sheets. Table-driven tests
// feed single texts to the rule functions; the sheet tests pass hand-made rows through
// CheckImportedSheet and compare the findings flattened to strings. The number builders share
// nothing with the model's code, so an error in one shows up as a disagreement with the other. The
// macro lets the issue enum sit in a test data table, and it has to stand outside any namespace.
Q_DECLARE_METATYPE(model::IdcardIssue)

namespace {

using model::IdcardIssue;

// Fixed in place of the clock, so the rows for a birth today, tomorrow and in 2028 keep their
// meaning whenever the tests run.
const QDate kToday(2026, 12, 15);

// ISO 7064 MOD 11-2 from its definition: digit i (from the left) weighs 2^(17-i) mod 11, and
// the check value c makes sum + c = 1 (mod 11); 10 is written "X".
QString withCheck(const QString& first17)
{
    // Needs exactly 17 decimal digits: at() must stay in range, and digitValue() gives -1 for
    // anything that is not a digit, which would spoil the sum unnoticed.
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        // Reducing after each doubling keeps the weight below 11. The first digit gets 2^17 mod 11
        // = 7, the last one 2.
        int weight = 1;
        for (int k = 0; k < 17 - i; ++k)
            weight = weight * 2 % 11;
        sum += first17.at(i).digitValue() * weight;
    }
    // Solves sum + c = 1 (mod 11) without going negative: 12 minus a remainder of 0..10 is 2..12,
    // and the second modulo folds 11 to 0 and 12 to 1. For 11010519491231002 the sum is 167, the
    // remainder 2 and the check value 10, hence "X".
    const int check = (12 - sum % 11) % 11;
    return first17 + (check == 10 ? QStringLiteral("X") : QString::number(check));
}

// A valid number: region, birth date (yyyyMMdd), 3-digit serial.
QString validId(const QString& birth, int serial = 123, const QString& region = QStringLiteral("110105"))
{
    // Six region digits, eight date digits and a serial padded to three (11 becomes "011") make
    // the 17 that withCheck needs, so serial must stay within 0..999. The date is not examined,
    // which lets the tests build impossible dates under a correct check character.
    return withCheck(region + birth + QStringLiteral("%1").arg(serial, 3, 10, QLatin1Char('0')));
}

// A valid number whose text ends with tail, found by trying serials.
QString idcardEndingWith(const QString& tail, const QString& birth = QStringLiteral("19800101"))
{
    // Changing the serial changes the weighted sum and with it the check character, so a search
    // over the serials can reach a wanted ending.
    for (int serial = 0; serial < 1000; ++serial) {
        const QString id = validId(birth, serial);
        if (id.endsWith(tail))
            return id;
    }
    // An empty result means no serial fits; callers have to test for it before deriving other
    // values from the number.
    return {};
}

// The same number with another check character.
QString wrongCheck(const QString& id)
{
    static const QString chars = QStringLiteral("0123456789X");
    const QChar last = id.back();
    // Steps to the next character in the ring of eleven, so "0" becomes "1" and "X" wraps round to
    // "0". The result always differs from the original, while the first 17 digits stay valid.
    return id.left(17) + chars.at((chars.indexOf(last) + 1) % chars.size());
}

// Flattens a finding to "sentence|count|row,row". Count and rows are kept apart because the report
// may count more records than it lists rows for.
QString describe(const model::ImportFinding& f)
{
    QStringList rows;
    for (qint64 r : f.rows)
        rows << QString::number(r);
    return QStringLiteral("%1|%2|%3").arg(f.sentence).arg(f.count).arg(rows.join(QLatin1Char(',')));
}

// Keeps the order of the findings, so comparing the list also pins the order in which they are
// reported.
QStringList describe(const model::ImportReport& report)
{
    QStringList out;
    for (const model::ImportFinding& f : report.findings)
        out << describe(f);
    return out;
}

utils::Sheet sheetOf(const QList<QStringList>& rows)
{
    utils::Sheet sheet;
    sheet.rows = rows;
    // The widest row sets the column count; shorter rows are left short, as the tests for missing
    // cells need. The cast is there because std::max wants both arguments of one type.
    for (const QStringList& r : rows)
        sheet.columnCount = std::max(sheet.columnCount, int(r.size()));
    return sheet;
}

}  // namespace

// Qt Test runs each slot ending in _data first and then its namesake once per row of the table.
// Slots without such a partner run once. A failed slot does not stop the later ones.
class TestRecordCheck : public QObject {
    Q_OBJECT

private slots:
    void fixtureMatchesPublishedExample();
    void idcard_data();
    void idcard();
    void mobile_data();
    void mobile();
    void bankcard_data();
    void bankcard();
    void scientific_data();
    void scientific();
    void surface_data();
    void surface();
    void sheetFindingsUseWorkbookRows();
    void cleanSheetReportsNothing();
    void reportText();
};

void TestRecordCheck::fixtureMatchesPublishedExample()
{
    // The generator must agree with the widely published example number, or every "valid"
    // row below proves nothing.
    QCOMPARE(withCheck(QStringLiteral("11010519491231002")), QStringLiteral("11010519491231002X"));
    // The model's own function must reach the same character as the generator above. Sixteen
    // digits, or seventeen characters with a letter among them, give '\0' rather than a character
    // computed from bad input.
    QCOMPARE(model::IdcardCheckChar(u"11010519491231002"), 'X');
    QCOMPARE(model::IdcardCheckChar(u"1101051949123100"), '\0');
    QCOMPARE(model::IdcardCheckChar(u"1101051949123100A"), '\0');
}

void TestRecordCheck::idcard_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<IdcardIssue>("issue");

    const QString xCheck = idcardEndingWith(QStringLiteral("X"));
    const QString zeroCheck = idcardEndingWith(QStringLiteral("0"));
    // A failure here leaves before any row is added; the wrong-check rows below are cut from these
    // two numbers and would mean nothing if either were empty.
    QVERIFY(!xCheck.isEmpty() && !zeroCheck.isEmpty());
    QTest::newRow("published example") << "11010519491231002X" << IdcardIssue::None;
    QTest::newRow("check X") << xCheck << IdcardIssue::None;
    QTest::newRow("check x lower case") << xCheck.toLower() << IdcardIssue::None;
    QTest::newRow("check 0") << zeroCheck << IdcardIssue::None;
    // Another region, date and serial, with a check character other than 0 or X: the sum is 312,
    // the remainder 4, the check digit 8.
    QTest::newRow("digit check") << validId(QStringLiteral("19900307"), 771, QStringLiteral("440305")) << IdcardIssue::None;

    // Many valid numbers, one per serial: none is refused and none is taken for a rounded one.
    for (int serial = 0; serial < 1000; serial += 37)
        QTest::addRow("valid serial %d", serial) << validId(QStringLiteral("19751231"), serial) << IdcardIssue::None;
    // A valid number that happens to end in 000 is not lost digits.
    const QString endsIn000 = [] {
        // With a serial that is a multiple of 100 the body already ends in 00, so only the check
        // digit must come out as 0. The hundreds digit weighs 8, and its ten values miss just one
        // remainder of eleven, so a date can fail to give a match; hence several dates.
        for (const QString& birth : {QStringLiteral("19800101"), QStringLiteral("19811111"), QStringLiteral("19920505"),
                                     QStringLiteral("20011010"), QStringLiteral("19660606")})
            for (int s = 0; s < 1000; s += 100)
                if (const QString id = validId(birth, s); id.endsWith(QStringLiteral("000")))
                    return id;
        return QString();
    }();
    QVERIFY2(!endsIn000.isEmpty(), "no valid number ending in 000 among the tried ones");
    QTest::newRow("valid, ends in 000") << endsIn000 << IdcardIssue::None;

    QTest::newRow("wrong check, digit") << wrongCheck(zeroCheck) << IdcardIssue::BadCheck;
    QTest::newRow("wrong check, X expected") << xCheck.left(17) + QLatin1Char('0') << IdcardIssue::BadCheck;
    QTest::newRow("wrong check, X given") << zeroCheck.left(17) + QLatin1Char('X') << IdcardIssue::BadCheck;
    // The day 31 became 13, still a real date, so only the check can object: the sum drops from
    // 167 to 157, which calls for 9 instead of X.
    QTest::newRow("two digits swapped") << QStringLiteral("11010519491213002X") << IdcardIssue::BadCheck;

    // Leap days and other dates, each with its right check character.
    QTest::newRow("2000-02-29 leap") << validId(QStringLiteral("20000229")) << IdcardIssue::None;
    QTest::newRow("2024-02-29 leap") << validId(QStringLiteral("20240229")) << IdcardIssue::None;
    // 1900 divides by 100 but not by 400, so it has no 29 February, unlike 2000 above. Since the
    // check character is right, the date alone must cause the refusal.
    QTest::newRow("1900-02-29 no leap") << validId(QStringLiteral("19000229")) << IdcardIssue::BadBirthDate;
    QTest::newRow("2023-02-29 no leap") << validId(QStringLiteral("20230229")) << IdcardIssue::BadBirthDate;
    QTest::newRow("1996-02-30") << validId(QStringLiteral("19960230")) << IdcardIssue::BadBirthDate;
    QTest::newRow("month 13") << validId(QStringLiteral("19991301")) << IdcardIssue::BadBirthDate;
    QTest::newRow("day 00") << validId(QStringLiteral("19990100")) << IdcardIssue::BadBirthDate;
    // A real calendar day, refused for being too early rather than for not existing.
    QTest::newRow("1899") << validId(QStringLiteral("18991231")) << IdcardIssue::BadBirthDate;
    QTest::newRow("born today") << validId(QStringLiteral("20261215")) << IdcardIssue::None;
    QTest::newRow("born tomorrow") << validId(QStringLiteral("20261216")) << IdcardIssue::BadBirthDate;
    // 2028 does have this day, so the refusal rests on its lying after kToday.
    QTest::newRow("future leap day") << validId(QStringLiteral("20280229")) << IdcardIssue::BadBirthDate;

    // Fifteen characters count as the old format only if all are digits; the next row differs by
    // its final letter and is plain bad format.
    QTest::newRow("15-digit old format") << "110105491231002" << IdcardIssue::OldFormat;
    QTest::newRow("15 characters, not digits") << "11010549123100X" << IdcardIssue::BadFormat;
    QTest::newRow("17 digits") << "11010519491231002" << IdcardIssue::BadFormat;
    QTest::newRow("19 characters") << "11010519491231002X1" << IdcardIssue::BadFormat;
    QTest::newRow("other letter") << "11010519491231002Y" << IdcardIssue::BadFormat;
    QTest::newRow("X inside") << "1101051949123100X2" << IdcardIssue::BadFormat;
    QTest::newRow("inner blank") << "110105 19491231002X" << IdcardIssue::BadFormat;
    QTest::newRow("empty") << "" << IdcardIssue::BadFormat;

    // What a spreadsheet leaves of an 18-digit number: 15 significant digits, shown as
    // scientific text, as ...000 under "0", or as the full binary double.
    QTest::newRow("scientific") << "1.10101199003077E+17" << IdcardIssue::DigitsLost;
    QTest::newRow("scientific, lower e") << "4.40305199912310e+17" << IdcardIssue::DigitsLost;
    QTest::newRow("rounded, ...000") << "110101199003077000" << IdcardIssue::DigitsLost;
    // Doubles of this size lie 16 apart, so ...077000 cannot be stored exactly and becomes
    // ...076992. In the next row they lie 64 apart, and ...310000 becomes ...310016. Both must be
    // reported as lost digits, not as a wrong check character.
    QTest::newRow("rounded, full double") << "110101199003076992" << IdcardIssue::DigitsLost;
    QTest::newRow("csv round trip") << "440305199912310016" << IdcardIssue::DigitsLost;
}

void TestRecordCheck::idcard()
{
    QFETCH(QString, value);
    QFETCH(IdcardIssue, issue);
    QCOMPARE(model::CheckIdcard(value, kToday), issue);
}

void TestRecordCheck::mobile_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("11 digits") << "13800138000" << true;
    QTest::newRow("19x") << "19912345678" << true;
    QTest::newRow("template's 10 digits") << "1380013800" << false;
    QTest::newRow("12 digits") << "138001380001" << false;
    QTest::newRow("starts with 2") << "23800138000" << false;
    // The country prefix is not stripped: the rule judges the text as it stands.
    QTest::newRow("with +86") << "+8613800138000" << false;
    QTest::newRow("dashes") << "138-0013-800" << false;
    // The last character is the letter O, so the length of 11 is right and only the digit test can
    // refuse it.
    QTest::newRow("letter") << "1380013800O" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRecordCheck::mobile()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(model::IsMobile(value), valid);
}

void TestRecordCheck::bankcard_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("12 digits") << "622202020011" << true;
    // Length and digits are all that is asked. This number's Luhn sum is 33, not a multiple of 10,
    // and it is still expected to pass.
    QTest::newRow("16 digits") << "6222020200112233" << true;
    QTest::newRow("19 digits") << "6222020200112233445" << true;
    QTest::newRow("11 digits") << "62220202001" << false;
    QTest::newRow("20 digits") << "62220202001122334455" << false;
    QTest::newRow("grouped by blanks") << "6222 0202 0011 2233" << false;
    QTest::newRow("scientific") << "6.22202020011223E+18" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRecordCheck::bankcard()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QCOMPARE(model::IsBankcard(value), valid);
}

// The accepted shape is digits, optionally a point with at least one digit after it, then e or E,
// an optional sign and at least one digit, with nothing following. A general number parser would
// not do, since it also takes "1.5".
void TestRecordCheck::scientific_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("scientific");
    QTest::newRow("general 18 digits") << "1.10101199003077E+17" << true;
    QTest::newRow("no fraction") << "1E+17" << true;
    QTest::newRow("lower e, minus") << "1.5e-3" << true;
    QTest::newRow("no sign") << "6.2E18" << true;
    QTest::newRow("no mantissa") << "E+17" << false;
    QTest::newRow("empty fraction") << "1.E5" << false;
    QTest::newRow("no exponent digits") << "1.5E+" << false;
    QTest::newRow("plain decimal") << "1.5" << false;
    QTest::newRow("id card") << "11010519491231002X" << false;
    QTest::newRow("trailing text") << "1.5E+17x" << false;
}

void TestRecordCheck::scientific()
{
    QFETCH(QString, value);
    QFETCH(bool, scientific);
    QCOMPARE(model::IsScientific(value), scientific);
}

void TestRecordCheck::surface_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("issues");
    QTest::addColumn<QString>("clean");
    // The issues are bit flags, so one text can carry several; the rows below combine them with |
    // and use 0 for none.
    const int blank = model::kBlankEnds, full = model::kFullWidth, hidden = model::kNonPrintable;
    QTest::newRow("plain name") << u"张三"_s << 0 << u"张三"_s;
    QTest::newRow("inner blank is no accident") << u"Anna Li"_s << 0 << u"Anna Li"_s;
    // The emoji is two UTF-16 units that print only as a pair. Judging unit by unit would drop it,
    // while the lone half in the last row must be dropped.
    QTest::newRow("emoji pair prints") << u"张三😀"_s << 0 << u"张三😀"_s;
    QTest::newRow("leading blank") << u" 张三"_s << blank << u"张三"_s;
    QTest::newRow("trailing ideographic space") << u"11010519491231002X\u3000"_s << blank << u"11010519491231002X"_s;
    QTest::newRow("leading no-break space") << u"\u00A013800138000"_s << blank << u"13800138000"_s;
    QTest::newRow("full-width digits") << u"１３８００１３８０００"_s << full << u"13800138000"_s;
    QTest::newRow("full-width X") << u"11010519491231002Ｘ"_s << full << u"11010519491231002X"_s;
    QTest::newRow("full-width lower letters") << u"ａｂｃ"_s << full << u"abc"_s;
    // Only full-width digits and letters are accidents; Chinese punctuation is full-width by
    // nature and must survive cleaning.
    QTest::newRow("full-width comma is not") << u"张，三"_s << 0 << u"张，三"_s;
    QTest::newRow("zero-width space") << u"1380013\u200B8000"_s << hidden << u"13800138000"_s;
    QTest::newRow("byte order mark") << u"\uFEFF张三"_s << hidden << u"张三"_s;
    QTest::newRow("tab inside") << u"张\t三"_s << hidden << u"张三"_s;
    QTest::newRow("private use") << u"张\uE000"_s << hidden << u"张"_s;
    // A line break at the end is both a blank end and a non-printing character, so both flags are
    // due.
    QTest::newRow("line break at end") << u"张三\n"_s << (blank | hidden) << u"张三"_s;
    QTest::newRow("all three") << u" １\u200B2"_s << (blank | full | hidden) << u"12"_s;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u"张"_s << hidden << u"张"_s;
}

void TestRecordCheck::surface()
{
    QFETCH(QString, value);
    QFETCH(int, issues);
    QFETCH(QString, clean);
    QCOMPARE(model::SurfaceIssues(value), issues);
    QCOMPARE(model::Clean(value), clean);
}

void TestRecordCheck::sheetFindingsUseWorkbookRows()
{
    const QString good = validId(QStringLiteral("19800101"), 11);
    const QString good2 = validId(QStringLiteral("19810202"), 22);
    const QString good3 = validId(QStringLiteral("19820303"), 33);
    const QString mobile = QStringLiteral("13800138000");
    const QString card = QStringLiteral("6222020200112233445");
    auto record = [&](const QString& name, const QString& id, const QString& m, const QString& c) {
        return QStringList{name, id, m, c};
    };
    // The heading is workbook row 1, so a record's row number is its list index plus 1. Skipped
    // and empty rows keep their place in the list; numbering only the accepted records would shift
    // everything after row 3.
    QList<QStringList> rows{
        {QStringLiteral("姓名"), QStringLiteral("身份证号"), QStringLiteral("手机号"), QStringLiteral("银行卡号")},
        record(u"甲"_s, good, mobile, card),                                     // 2
        record(u"乙"_s, good2, QString(), card),                                 // 3 skipped: empty cell
        {},                                                                       // 4 absent from the file
        record(u"丙"_s, wrongCheck(good3), mobile, card),                        // 5 check character
        record(u"甲"_s, good, mobile, card),                                     // 6 repeats 2
        record(u"丁"_s, good2, u" 13800138000"_s, card),                        // 7 blank, mobile fine
        record(u"戊"_s, u"１１０１０５"_s + good3.mid(6), mobile, card),          // 8 full-width id
        record(u"己\u200B"_s, good3, mobile, card),                              // 9 hidden in the name
        record(u"庚"_s, u"110105491231002"_s, mobile, card),                    // 10 old format
        record(u"辛"_s, u"1.10101199003077E+17"_s, mobile, card),               // 11 digits lost
        record(u"壬"_s, good2, mobile, u"62220202001"_s),                       // 12 short card
        {u"癸"_s, good, mobile},                                                 // 13 skipped: last cell missing
        record(u"甲"_s, good, mobile, card),                                     // 14 repeats 2 again
        record(u"子"_s, validId(QStringLiteral("20300101")), mobile, card),       // 15 future birth
    };
    // These six give two findings each. The mobile has 11 digits but starts with 2, and the card
    // is scientific text, reported as lost digits and not a second time as a wrong length. The
    // running digit keeps the rows from being repeats of one another.
    for (int i = 0; i < 6; ++i)                                                   // 16..21 bad mobiles
        rows << record(u"丑%1"_s.arg(i), good2, u"2380013800%1"_s.arg(i), u"6.22202020011223E+18"_s);
    utils::Sheet sheet = sheetOf(rows);
    QCOMPARE(sheet.columnCount, 4);

    const model::ImportReport report = model::CheckImportedSheet(sheet, kToday);
    // Findings are grouped by kind, not by row. Six bad mobiles are counted but only the first
    // five rows listed. A repeat names the later rows, 6 and 14, and not row 2, which they copy.
    // Rows 7, 8 and 9 show up only for their surface accidents, so their values are judged after
    // cleaning.
    const QStringList expected{
        u"身份证号末几位已丢失（表格把它存成了数字，须以文本格式保存）|1|11"_s,
        u"身份证号是15位旧号码|1|10"_s,
        u"身份证号校验位不对|1|5"_s,
        u"身份证号中的出生日期不存在或晚于今天|1|15"_s,
        u"手机号不是以1开头的11位数字|6|16,17,18,19,20"_s,
        u"银行卡号末几位已丢失（表格把它存成了数字，须以文本格式保存）|6|16,17,18,19,20"_s,
        u"银行卡号不是12到19位数字|1|12"_s,
        u"手机号首尾有空格|1|7"_s,
        u"身份证号含全角数字或字母|1|8"_s,
        u"姓名含不可见字符|1|9"_s,
        u"与前面某行完全相同（每条都会再次计费）|2|6,14"_s,
    };
    QCOMPARE(describe(report), expected);
}

void TestRecordCheck::cleanSheetReportsNothing()
{
    // With no mobile or bank card column, their absence must not produce a finding either.
    QList<QStringList> rows{{QStringLiteral("姓名"), QStringLiteral("身份证号")}};
    for (int i = 0; i < 50; ++i)
        rows << QStringList{u"张%1"_s.arg(i), validId(QStringLiteral("19700101"), i)};
    rows << QStringList{u"李四"_s};  // skipped by the import, so never judged
    const model::ImportReport report = model::CheckImportedSheet(sheetOf(rows), kToday);
    QVERIFY2(report.isEmpty(), qPrintable(describe(report).join(QLatin1Char('\n'))));
    QCOMPARE(report.Text(), QString());
    // A sheet without even a heading row must come back empty as well.
    QVERIFY(model::CheckImportedSheet(utils::Sheet{}, kToday).isEmpty());
}

void TestRecordCheck::reportText()
{
    // Filled by hand, so the wording of the text is tested apart from the checks that produce
    // findings.
    model::ImportReport report;
    // Six records with five rows listed makes the line end in "等"; the next finding lists as many
    // rows as it counts and must end without it.
    report.findings.append({u"手机号不是以1开头的11位数字"_s, 6, {16, 17, 18, 19, 20}});
    report.findings.append({u"身份证号校验位不对"_s, 2, {5, 9}});
    // A finding of another part of the import, appended as sentence, count and rows.
    report.findings.append({u"身份证号列有3个单元格存的是16位以上的数字"_s, 3, {2, 3, 4}});
    const QString text = report.Text();
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Heading, blank line, one line for each of the three findings, blank line, closing advice.
    QCOMPARE(lines.size(), 7);
    QVERIFY(lines.at(0).startsWith(u"导入报告："_s));
    QCOMPARE(lines.at(1), QString());
    QCOMPARE(lines.at(2), u"• 手机号不是以1开头的11位数字：6条，第16、17、18、19、20行等"_s);
    QCOMPARE(lines.at(3), u"• 身份证号校验位不对：2条，第5、9行"_s);
    QCOMPARE(lines.at(4), u"• 身份证号列有3个单元格存的是16位以上的数字：3条，第2、3、4行"_s);
    QCOMPARE(lines.at(5), QString());
    QVERIFY(lines.at(6).contains(u"清空数据"_s));
}

// The guiless main creates only a QCoreApplication, so no display is needed. The moc output is
// included below it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordCheck)
#include "tst_recordcheck.moc"
