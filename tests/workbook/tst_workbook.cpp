// The XLSX reader against workbooks made by other software (openpyxl, Python's zipfile),
// and our writer read back by openpyxl and by our reader.
#include "model/database.h"
#include "utils/workbookreader.h"
#include "utils/workbookwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/budget.h"
#include "support/hostprocess.h"
#include "support/python.h"
#include "support/workdir.h"

namespace {

// An empty result means that no suitable interpreter was found. initTestCase fails on that, so the
// other callers use the path without checking it.
QString python()
{
    return testsupport::PythonWithOpenpyxl();
}

// Runs python with args; returns stdout, or fails the calling test.
QByteArray runPython(const QStringList& args, int timeoutMs = 120000)
{
    const testsupport::HostRun p = testsupport::RunHostProgram(python(), args, timeoutMs);
    // Both failures, a timeout and a non-zero exit code, end in a warning and an empty array. The
    // calling test goes on running, so it has to check for emptiness itself, as
    // writerRoundTripThroughOpenpyxl does. A script that prints nothing looks the same as one that
    // failed.
    if (!p.finished) {
        qWarning("python timed out");
        return {};
    }
    if (p.exitCode != 0)
        qWarning("python failed: %s", p.err.constData());
    return p.exitCode == 0 ? p.out : QByteArray();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first; if that
// fails, the test functions do not run. A slot ending in _data fills the table for the slot of the
// same name, which then runs once for each row and gets the columns through QFETCH. Reader tests
// take their input from the generated fixture folder or from the numbers folder beside the
// sources, and writer tests write into m_tmp.
class TestWorkbook : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readsFirstSheet_data();
    void readsFirstSheet();
    void formatsNumbersAsShown_data();
    void formatsNumbersAsShown();
    void showsNumbersAsLibreOffice_data();
    void showsNumbersAsLibreOffice();
    void notesNumbersPastFifteenDigits();
    void readsOperatorsWorkbookAsLibreOffice();
    void hostileFilesAreBounded_data();
    void hostileFilesAreBounded();
    void zipHeadersCostNoCallPerByte();
    void sharedStringsInAnyOrder();
    void listsSheetsInWorkbookOrder();
    void reportsProgress();

    void refusesBadInput_data();
    void refusesBadInput();

    void writerRoundTripThroughOpenpyxl();
    void writerRoundTripThroughReader();
    void writerReplacesExistingFile();
    void writerReportsFailures_data();
    void writerReportsFailures();

private:
    // Builds the path without looking at the disk, which lets refusesBadInput name a workbook that
    // was never made.
    QString fixture(const QString& name) const { return QDir(m_fixtures).filePath(name); }
    // Set by initTestCase, so it is valid in the test functions but still empty while the object
    // is constructed. The folder outlives the run, unlike m_tmp.
    QString m_fixtures;
    // Shared by the writer tests and deleted with the test object. Each of them uses file names of
    // its own, so that none finds another's output.
    QTemporaryDir m_tmp;
};

void TestWorkbook::initTestCase()
{
    // scripts/deps.sh installs openpyxl; the fixtures come from it.
    QVERIFY2(!python().isEmpty(), "python3 with openpyxl is not available");
    QVERIFY(m_tmp.isValid());
    // The fixtures (a 2 GiB zip bomb among them) take a while to make; keep them beside the
    // test binary and remake them only when the script changes.
    const QString script = QStringLiteral(IDV_WORKBOOK_TEST_DIR "/make_fixtures.py");
    // One hash over both scripts, so a change to either makes the stamp differ and the fixtures
    // are made again.
    QCryptographicHash hasher(QCryptographicHash::Sha256);
    for (const QString& source : {script, QStringLiteral(IDV_WORKBOOK_TEST_DIR "/../../tools/oracle/encrypt_workbook.py")}) {
        QFile f(source);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(source));
        hasher.addData(f.readAll());
    }
    const QByteArray hash = hasher.result().toHex();
    m_fixtures = QCoreApplication::applicationDirPath() + QStringLiteral("/workbook_fixtures");
    QFile stamp(m_fixtures + QStringLiteral("/stamp"));
    // With no stamp yet, open fails and the comparison is skipped, which leads to a rebuild just
    // as a different hash does.
    if (stamp.open(QIODevice::ReadOnly) && stamp.readAll() == hash)
        return;
    // The same QFile is opened for writing further down, and QFile refuses to open while it is
    // already open. Closing it first also lets the folder be deleted on systems that keep open
    // files in place.
    stamp.close();
    // The whole folder goes, old stamp included, so no fixture that the script has ceased to make
    // can linger and keep a test passing.
    QDir(m_fixtures).removeRecursively();
    QVERIFY(QDir().mkpath(m_fixtures));
    const testsupport::HostRun made = testsupport::RunHostProgram(python(), {script, m_fixtures}, 170000);
    QVERIFY2(made.finished, made.err.constData());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // The stamp is written last, after the script has exited with 0. A run that fails or is
    // interrupted therefore leaves a folder without a stamp, and the next run starts afresh
    // instead of using half a set.
    QVERIFY(stamp.open(QIODevice::WriteOnly));
    stamp.write(hash);
}

void TestWorkbook::readsFirstSheet_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<QStringList>>("rows");
    // Compared apart from the rows because the two can differ: rows are not padded to the sheet's
    // width. In blanks.xlsx the longest row has 3 cells while the column count is 4.
    QTest::addColumn<int>("columns");

    QTest::newRow("text and numbers")
        << "text_numbers.xlsx"
        << QList<QStringList>{{"姓名", "身份证号", "手机号", "小数"},
                              {"张三", "11010119900307123X", "13800138000", "0.5"},
                              {"李四", "110101199003071234", "-7", "123456789012345"}}
        << 4;
    // Encrypted with the spreadsheet's built-in default password (Standard, Agile, and one
    // of 8 MiB whose sector table needs DIFAT sectors): LibreOffice 7.4.7.2 opens each
    // without asking and shows the rows of text_numbers.xlsx.
    for (const char* file : {"default_password_standard.xlsx", "default_password_agile.xlsx",
                             "default_password_large.xlsx"})
        QTest::newRow(file)
            << file
            << QList<QStringList>{{"姓名", "身份证号", "手机号", "小数"},
                                  {"张三", "11010119900307123X", "13800138000", "0.5"},
                                  {"李四", "110101199003071234", "-7", "123456789012345"}}
            << 4;
    // Column A is empty here but keeps its place as an empty first cell, so a cell's index in a
    // row is its column in the sheet: B is 1, C is 2.
    QTest::newRow("shifted to column B counts from A")
        << "shifted.xlsx"
        << QList<QStringList>{{"", "姓名", "身份证号"},
                              {"", "张三", "110101199003071234"},
                              {"", "李四", "11010119900307123X"}}
        << 3;
    // The blanks around the name must survive, and the second row may be longer than the first:
    // its third cell makes the count 3 although the header has 2.
    QTest::newRow("inline strings, no dimension")
        << "inline.xlsx"
        << QList<QStringList>{{"姓名", "身份证号"}, {" 张三 ", "", "x"}}
        << 3;
    // A missing row comes back as an empty list, not left out, so that a row's index still gives
    // its place in the sheet. A gap before a filled cell becomes an empty text, as in the third
    // row.
    QTest::newRow("blank cells and missing rows")
        << "blanks.xlsx"
        << QList<QStringList>{{"a", "", "c"}, {}, {"", "2"}}
        << 4;
    QTest::newRow("shared, boolean, error, formula, entities, CDATA")
        << "kinds.xlsx"
        << QList<QStringList>{{"plain", "rich", "line\rbreak", "a&b <中文>"},
                              {"TRUE", "FALSE", "#N/A", "ab", "2", "x&y<z"}}
        << 6;
    QTest::newRow("number and date formats")
        << "formats.xlsx"
        << QList<QStringList>{{"3.14", "1,234,567", "1,234.50", "26%", "25.60%", "13800138000", "3",
                               "2024-03-05 14:30:00", "2024/3/5", "2024年3月5日", "18:00", "TRUE", "FALSE",
                               "0.001"},
                              {"#N/A"}}
        << 14;
    QTest::newRow("no rows") << "empty.xlsx" << QList<QStringList>{} << 0;
    // A numFmt inside a differential style belongs to conditional formatting. Taking it into the
    // table of cell formats would change the text from the expected 0.50.
    QTest::newRow("a conditional format's numFmt does not replace the cell's")
        << "dxfs.xlsx" << QList<QStringList>{{"0.50"}} << 1;
    // Slips from the wild that LibreOffice 7.4 reads (it shows these texts); nothing is at
    // risk in reading them.
    QTest::newRow("CR LF in XML text reads as LF; an escaped CR stays one")
        << "crlf.xlsx"
        << QList<QStringList>{{"Hello\nFoo"}, {"a\r\nb"}, {"a\r\nb"}, {"lone\ncr"}, {"x\ny"}, {"p\nq"}} << 1;
    QTest::newRow("a later sheet with an empty relationship id") << "empty_rid_later.xlsx" << QList<QStringList>{{"first"}} << 1;
    QTest::newRow("UTF-16 sheet") << "utf16_sheet.xlsx" << QList<QStringList>{{"中文 UTF-16"}} << 1;
    QTest::newRow("UTF-16 workbook part, big-endian") << "utf16_workbook.xlsx" << QList<QStringList>{{"first"}} << 1;
    QTest::newRow("attributes without blanks in the relationships")
        << "rels_no_blanks.xlsx" << QList<QStringList>{{"first"}} << 1;
    // As LibreOffice 7.4.7 shows them in zh-CN.
    QTest::newRow("date cells on day 0 and before the leap day")
        << "date_cells_day0.xlsx"
        << QList<QStringList>{{"1899-12-30 12:00", "1899-12-30 00:00", "1899-12-31 星期日", "1900-01-01 星期一",
                               "1900-02-28 星期三", "1900-03-01 星期四", "1899-12-31 18:30"}}
        << 7;
    // Day 0 of this system is 1904-01-01, and 1904 was a true leap year, so February 29 is a real
    // date here. 1908-01-02 lies 1462 days later: 366 + 3 × 365 = 1461 days lead to 1908-01-01,
    // and one more follows. The Minguo calendar counts from 1912, which puts 1904 in the 8th year
    // before it.
    QTest::newRow("1904 date system: day 0, its leap day, an ISO date cell")
        << "date1904_day0.xlsx"
        << QList<QStringList>{{"1904-01-01 12:00", "1904-01-01 星期五", "民國前8年1月1日", "1904-02-29 星期一",
                               "1904-03-01 星期二", "1908-01-02 18:00", "1904-01-01 06:00", "1904-01-01 星期五"}}
        << 8;
    QTest::newRow("text after the root element") << "text_after_root.xlsx" << QList<QStringList>{{"first"}} << 1;
}

void TestWorkbook::readsFirstSheet()
{
    QFETCH(QString, file);
    QFETCH(QList<QStringList>, rows);
    QFETCH(int, columns);
    // No progress callback and no digit columns are passed, so these cases cover the reader's
    // default behaviour.
    const auto r = utils::ReadFirstSheet(fixture(file));
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.value.rows, rows);
    QCOMPARE(r.value.columnCount, columns);
}

void TestWorkbook::formatsNumbersAsShown_data()
{
    // Row r of format_cases.xlsx holds one number with one format (see make_fixtures.py).
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    // Rounding the binary value can turn a tie the wrong way. For example, the double nearest to
    // 2.675 lies slightly below it and would round to 2.67, while the decimal text rounds to 2.68.
    QTest::newRow("rounds half away on the decimal text") << 1 << "2.68";
    QTest::newRow("negative with grouping") << 2 << "-1,234.50";
    // Formatting the sign and the rounded digits separately would give -0.00 here.
    QTest::newRow("negative rounding to zero drops the sign") << 3 << "0.00";
    QTest::newRow("general, huge") << 4 << "1E+21";
    QTest::newRow("general, exact without exponent") << 5 << "123456789.125";
    QTest::newRow("date with 12-hour time") << 6 << "2024/3/5 6:00 PM";
    // Elapsed hours do not wrap at 24: one and a half days are 1.5 × 24 = 36 hours, where a plain
    // hour code would show 12.
    QTest::newRow("elapsed hours") << 7 << "36:00:00";
    // Rounding has to come before the split into hours, minutes and seconds; otherwise the seconds
    // could show as 60.
    QTest::newRow("seconds round into the next minute") << 8 << "0:00:00";
    // 1900 was not a leap year, but the 1900 date system counts February 29 as a day, so the
    // reader has to show a date that no calendar library will produce.
    QTest::newRow("1900 leap day") << 9 << "1900-02-29";
    QTest::newRow("quoted literal") << 10 << "123元";
    QTest::newRow("zero padding") << 11 << "000005";
    QTest::newRow("day and month names, untagged: zh-CN") << 12 << "星期二, 三月 5, 2024";
    QTest::newRow("built-in 12-hour time") << 13 << "6:00 PM";
}

void TestWorkbook::formatsNumbersAsShown()
{
    QFETCH(int, row);
    QFETCH(QString, shown);
    // The function runs once for each data row, and the static keeps the sheet from being read
    // again each time. It is set on the first call, after initTestCase has filled m_fixtures.
    static const auto sheet = utils::ReadFirstSheet(fixture(QStringLiteral("format_cases.xlsx")));
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    // QList::at asserts on an index out of range, so a sheet with too few rows should fail here as
    // an ordinary test failure.
    QVERIFY(row <= sheet.value.rows.size());
    // The table counts rows from 1 as a spreadsheet does, hence the minus one. value(0) yields an
    // empty text for a row without cells.
    QCOMPARE(sheet.value.rows.at(row - 1).value(0), shown);
}

void TestWorkbook::showsNumbersAsLibreOffice_data()
{
    // numbers/numbers.tsv: row, value, format, LibreOffice's shown text, the text we expect
    // (LibreOffice's but for the deviations make_numbers.py names), what the case is, the
    // text we expect from LibreOffice's re-saved copy (which rewrites some codes). Row r of
    // both workbooks holds that case: as xlsxwriter wrote it, and as LibreOffice saved it.
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("expected");
    QFile tsv(QStringLiteral(IDV_WORKBOOK_TEST_DIR "/numbers/numbers.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = tsv.readAll().split('\n');
    int cases = 0;
    for (const QByteArray& line : lines) {
        // Skips the comment lines and the empty piece that split leaves after the last newline.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QStringList f = QString::fromUtf8(line).split(u'\t');
        // Seven fields are needed because f[6] is read below. f[3], the text LibreOffice showed,
        // is there for reference and is not compared.
        QVERIFY(f.size() >= 7);
        ++cases;
        // Each line of the table gives two test rows with the same row number. The copy saved by
        // LibreOffice has its own expected text, f[6], while the xlsxwriter one uses f[4].
        QTest::addRow("xlsxwriter: %s [%s] %s", qPrintable(f[1]), qPrintable(f[2]), qPrintable(f[5]))
            << QStringLiteral("cases_xlsxwriter.xlsx") << f[0].toInt() << f[4];
        QTest::addRow("LibreOffice: %s [%s] %s", qPrintable(f[1]), qPrintable(f[2]), qPrintable(f[5]))
            << QStringLiteral("cases_libreoffice.xlsx") << f[0].toInt() << f[6];
    }
    // Keeps a table that was emptied or cut short from passing with hardly any cases.
    QVERIFY(cases > 40);
}

void TestWorkbook::showsNumbersAsLibreOffice()
{
    QFETCH(QString, file);
    QFETCH(int, row);
    QFETCH(QString, expected);
    const auto sheet = utils::ReadFirstSheet(QStringLiteral(IDV_WORKBOOK_TEST_DIR "/numbers/") + file);
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    // value() returns a default for an index out of range, so a sheet that ends early gives an
    // empty text and a failed comparison wherever some text is expected.
    QCOMPARE(sheet.value.rows.value(row - 1).value(0), expected);
}

void TestWorkbook::notesNumbersPastFifteenDigits()
{
    // A CSV of identity numbers opened and saved by LibreOffice: the IDs became numbers
    // that keep 15 digits. They are shown as LibreOffice shows them, and noted.
    const QString dir = QStringLiteral(IDV_WORKBOOK_TEST_DIR "/numbers/");
    const auto sheet = utils::ReadFirstSheet(dir + QStringLiteral("ids_csv.xlsx"));
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    QFile tsv(dir + QStringLiteral("ids_csv.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    // Trimming removes the final newline; without it split would add an empty line, and the count
    // would not match the rows of the sheet.
    const QList<QByteArray> lines = tsv.readAll().trimmed().split('\n');
    QCOMPARE(sheet.value.rows.size(), lines.size());
    for (int r = 0; r < lines.size(); ++r) {
        const QStringList f = QString::fromUtf8(lines[r]).split(u'\t');  // shown texts, then expected
        // A line holds two shown texts and then two expected ones, one pair per row of the
        // two-column sheet, so mid(2, 2) takes the second pair.
        QCOMPARE(sheet.value.rows[r], f.mid(2, 2));
    }
    QCOMPARE(sheet.value.precision.cells, qint64(2));
    QCOMPARE(sheet.value.precision.columns, QStringList{"身份证号"});
    // Rows are counted from 1 with the header as row 1, so the first two data rows are 2 and 3.
    // Columns are named by their header text.
    QCOMPARE(sheet.value.precision.firstRows, (QList<int>{2, 3}));

    // Text cells and short numbers are not noted.
    const auto plain = utils::ReadFirstSheet(fixture(QStringLiteral("text_numbers.xlsx")));
    QVERIFY2(plain.ok(), qPrintable(plain.error));
    QVERIFY(!plain.value.precision.any());

    // A short number shown in scientific form lost digits only where the caller says the
    // column holds digit strings.
    const QString sci = fixture(QStringLiteral("scientific_ids.xlsx"));
    const auto anyColumn = utils::ReadFirstSheet(sci);
    QVERIFY2(anyColumn.ok(), qPrintable(anyColumn.error));
    QCOMPARE(anyColumn.value.rows.value(1), (QStringList{"张三", "1.10E+11", "1.10E+11"}));
    // Without named digit columns, 1.10E+11 is taken for an ordinary number shown as its format
    // asks, so nothing is noted.
    QVERIFY(!anyColumn.value.precision.any());
    const auto digitColumn = utils::ReadFirstSheet(sci, {}, {QStringLiteral("身份证号")});
    QVERIFY2(digitColumn.ok(), qPrintable(digitColumn.error));
    // Two cells of the row show 1.10E+11, but one of them stands in a column that was not named,
    // so the count is 1.
    QCOMPARE(digitColumn.value.precision.cells, qint64(1));
    QCOMPARE(digitColumn.value.precision.columns, QStringList{"身份证号"});
    QCOMPARE(digitColumn.value.precision.firstRows, QList<int>{2});
}

void TestWorkbook::readsOperatorsWorkbookAsLibreOffice()
{
    // A workbook as operators make them, read as the import reads it (the record fields'
    // columns named as digit columns); numbers/operators.tsv holds LibreOffice's texts and
    // ours (make_operators.py names where they differ).
    const QString dir = QStringLiteral(IDV_WORKBOOK_TEST_DIR "/numbers/");
    const QStringList digitColumns{"身份证号", "手机号", "银行卡号"};
    const auto sheet = utils::ReadFirstSheet(dir + QStringLiteral("operators.xlsx"), {}, digitColumns);
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    QFile tsv(dir + QStringLiteral("operators.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    QList<QStringList> expected;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        // Keeps the lines tagged as expected and drops the tag, which leaves just the cell texts;
        // lines with another tag are passed over.
        if (line.startsWith("expected\t"))
            expected << QString::fromUtf8(line).split(u'\t').mid(1);
    }
    // Seven lines: the header, five records and a last row with empty cells. Checking this first
    // makes the at(i + 1) below valid.
    QCOMPARE(expected.size(), 7);
    QCOMPARE(sheet.value.rows, expected);
    QCOMPARE(sheet.value.columnCount, 7);
    // Noted: the 18-digit IDs and 19-digit cards typed as numbers; not the 16-digit cards
    // the file holds to their last digit.
    QCOMPARE(sheet.value.precision.cells, qint64(4));
    QCOMPARE(sheet.value.precision.columns, (QStringList{"身份证号", "银行卡号"}));
    // Four noted cells on four different rows: the list covers both columns together and does not
    // start anew for each.
    QCOMPARE(sheet.value.precision.firstRows, (QList<int>{3, 4, 5, 6}));

    // Through the import: the record store keeps those texts (the last row, with empty
    // cells, makes no record). An interface's template has the field columns only, so
    // they are what an import of this sheet's fields gets.
    utils::Sheet fields = sheet.value;
    // Works on the copy, so sheet.value keeps its seven columns. The column count is cut along
    // with the rows to keep the two in agreement.
    for (QStringList& row : fields.rows)
        row = row.mid(0, 4);
    fields.columnCount = 4;
    testsupport::WorkDir work;
    model::InitDatabase();
    const auto inserted = model::BatchInsert(fields);
    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    // Seven rows less the header and the last one, which makes no record, leave 5.
    QCOMPARE(inserted.value, qint64(5));
    const auto stored = model::ExportDataList();
    QVERIFY2(stored.ok(), qPrintable(stored.error));
    QCOMPARE(stored.value.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const model::Persons& p = stored.value.at(i);
        // The records must come back in sheet order. The i + 1 steps over the header, so record 0
        // is compared with expected row 1.
        QCOMPARE((QStringList{p.Realname, p.Idcard, p.Mobile, p.Bankcard}), expected.at(i + 1).mid(0, 4));
    }
}

void TestWorkbook::hostileFilesAreBounded_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    // The second value is a fragment of the message that must appear, here the limit that was
    // exceeded. This shows that the file was refused for the intended reason and not for some
    // other fault.
    QTest::newRow("4 MiB shared string x 1000 rows x 2") << "big_shared_string.xlsx" << "32767 个字符";
    QTest::newRow("format with a 4 Mi-character literal") << "format_literal.xlsx" << "255 个字符";
    QTest::newRow("format of 1 Mi percent signs") << "format_percent.xlsx" << "255 个字符";
    QTest::newRow("0 and 100,000 commas") << "format_commas.xlsx" << "255 个字符";
    QTest::newRow("unterminated comment, 6.5 MB sheet") << "unterminated_comment.xlsx" << "提前结束";
    QTest::newRow("deep nesting, 4 MB sheet") << "deep_sheet.xlsx" << "100 层";
    QTest::newRow("deep nesting, 3.8 MB workbook part") << "deep_workbook.xlsx" << "100 层";
}

void TestWorkbook::hostileFilesAreBounded()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    // Static, so the files are made on the first data row and serve the others; the folder is
    // removed when the program ends.
    static QTemporaryDir dir;
    static bool made = false;
    if (!made) {
        const testsupport::HostRun p = testsupport::RunHostProgram(
            python(), {QStringLiteral(IDV_WORKBOOK_TEST_DIR "/make_hostile.py"), dir.path()}, 120000);
        QVERIFY2(p.finished && p.exitCode == 0, p.err.constData());
        // Set only after the script has succeeded. QVERIFY2 returns on failure, so the next data
        // row tries again instead of reading files that are not there.
        made = true;
    }
    QByteArray out;
    // The read happens in a process of its own, so the peak memory it reports is not mixed with
    // that of earlier tests, and a crash or a hang there shows up as an error text here.
    const QString err = testsupport::RunToEnd(QStringLiteral(IDV_READ_PROBE), {dir.filePath(file)}, &out, 60000);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QList<QByteArray> lines = out.split('\n');
    // The first line is RESULT, a status, the milliseconds and the peak in KB; the second is the
    // error text. For example, "RESULT 0 150 81920" means 150 ms and 81920 / 1024 = 80 MB. value()
    // yields an empty field when output is short, and the RESULT check then fails.
    const QList<QByteArray> f = lines.value(0).split(' ');
    QCOMPARE(f.value(0), QByteArray("RESULT"));
    const qint64 ms = f.value(2).toLongLong();
    const qint64 peakMb = f.value(3).toLongLong() / 1024;
    const QString message = QString::fromUtf8(lines.value(1));
    // Logged before the limits are checked, so the figures are there even when a check below
    // fails.
    qInfo("%s (%lld KB): %lld ms, peak %lld MB: %s", qPrintable(file), (long long)QFileInfo(dir.filePath(file)).size() / 1024,
          (long long)ms, (long long)peakMb, qPrintable(message));
    // Status 0 goes with a refused read: these files must be turned down with a message, not
    // merely read within the limits.
    QCOMPARE(f.value(1), QByteArray("0"));
    QVERIFY2(message.contains(error), qPrintable(message));
    // The limit is 2 seconds times a factor for builds that run slower, so the same test serves
    // those too.
    QVERIFY2(ms < 2000 * testsupport::kSlowdown, qPrintable(QString::number(ms)));
    if (testsupport::kJudgeMemory)
        QVERIFY2(peakMb < 300, qPrintable(QString::number(peakMb)));
}

void TestWorkbook::zipHeadersCostNoCallPerByte()
{
    // 100 entries with 64 KB extra fields of zeros (6.5 MB): the zip reader walks each field
    // four bytes at a time and seeks before each step. Reading the file for every step
    // took about 9 s; through a window of the file it takes a fraction of one.
    QElapsedTimer t;
    // At four bytes a step, a 64 KB field takes about 16,000 steps, and 100 entries take about 1.6
    // million. That is why the cost of one step decides the result.
    t.start();
    const auto r = utils::ReadFirstSheet(fixture(QStringLiteral("extra_fields.xlsx")));
    const qint64 ms = t.elapsed();
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.value.rows, (QList<QStringList>{{"first"}}));
    QVERIFY2(ms < 2000 * testsupport::kSlowdown, qPrintable(QString::number(ms)));
}

void TestWorkbook::sharedStringsInAnyOrder()
{
    // The shared strings are read beside the sheet: every cell must get its own string
    // whether the sheet asks for it before or after it has been read.
    const auto r = utils::ReadFirstSheet(fixture(QStringLiteral("sst_orders.xlsx")));
    QVERIFY2(r.ok(), qPrintable(r.error));
    const int n = 10000;
    QCOMPARE(r.value.rows.size(), n);
    for (int i = 0; i < n; ++i) {
        // Column A asks for the strings in rising order and column B in falling order: row 1
        // expects s0 and s9999, the last row s9999 and s0. Early rows thus need strings from both
        // ends of the numbering. The third column has a text of its own in each row.
        const QStringList expected{QStringLiteral("s%1").arg(i), QStringLiteral("s%1").arg(n - 1 - i),
                                   QStringLiteral("r%1").arg(i)};
        // Compared by hand so that a failure names the row, counted from 1, and shows its cells.
        if (r.value.rows.at(i) != expected)
            QFAIL(qPrintable(QStringLiteral("row %1: %2").arg(i + 1).arg(r.value.rows.at(i).join(u','))));
    }
}

void TestWorkbook::listsSheetsInWorkbookOrder()
{
    // The first sheet in workbook order is stored as sheet2.xml, behind absolute targets.
    const auto info = utils::ReadWorkbookInfo(fixture(QStringLiteral("order.xlsx")));
    QVERIFY2(info.ok(), qPrintable(info.error));
    QCOMPARE(info.value.sheetNames, (QStringList{"数据", "Other", "第三"}));
    const auto sheet = utils::ReadFirstSheet(fixture(QStringLiteral("order.xlsx")));
    QVERIFY2(sheet.ok(), qPrintable(sheet.error));
    // The name and the content are both checked, since a reader that went by part names could
    // report the right name and still open the wrong part.
    QCOMPARE(sheet.value.name, QStringLiteral("数据"));
    QCOMPARE(sheet.value.rows, (QList<QStringList>{{"second file"}}));
}

void TestWorkbook::reportsProgress()
{
    QList<double> seen;
    const auto r = utils::ReadFirstSheet(fixture(QStringLiteral("many_rows.xlsx")), [&](double v) { seen << v; });
    QVERIFY2(r.ok(), qPrintable(r.error));
    // One row more than the names 0 to 19999 need; the last row is checked to show that reading
    // went on to the end.
    QCOMPARE(r.value.rows.size(), 20001);
    QCOMPARE(r.value.rows.last(), (QStringList{"name19999", "110101199000019999"}));
    QVERIFY2(seen.size() > 2, "progress should advance while the sheet is read");
    for (int i = 0; i < seen.size(); ++i) {
        QVERIFY(seen[i] >= 0.0 && seen[i] <= 1.0);
        // Equal values in a row are allowed, but a step back is not. The first value has none
        // before it to compare with.
        if (i > 0)
            QVERIFY(seen[i] >= seen[i - 1]);
    }
    // The last report must be full progress, or a progress bar fed by it would stop short of its
    // end.
    QCOMPARE(seen.last(), 1.0);
}

void TestWorkbook::refusesBadInput_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("not a zip") << "not_zip.xlsx" << "不是 zip 文件";
    QTest::newRow("zip without workbook") << "no_workbook.xlsx" << "不是 Excel 工作簿";
    QTest::newRow("document renamed .xlsx") << "renamed_docx.xlsx" << "不是 Excel 工作簿";
    QTest::newRow("zip encryption") << "zipcrypto.xlsx" << "已加密";
    QTest::newRow("encrypted package, no compound file around it") << "encrypted_ole.xlsx" << "加密的工作簿已损坏";
    // An encryption this reader does not decrypt may carry the spreadsheet's built-in
    // default password, which the operator never set: the text must not only ask to
    // remove a password.
    QTest::newRow("encrypted with RC4, default password possible") << "encrypted_rc4.xlsx" << "默认密码";
    QTest::newRow("own password, Standard encryption") << "own_password_standard.xlsx" << "设有打开密码";
    QTest::newRow("own password, Agile encryption") << "own_password_agile.xlsx" << "设有打开密码";
    QTest::newRow("encrypted, truncated") << "encrypted_truncated.xlsx" << "无法解密";
    QTest::newRow("encrypted, sector chain in a loop") << "encrypted_chain_loop.xlsx" << "无法解密";
    // Zip readers differ in which of two equal names they take, so the file has no single meaning
    // and is refused. The next case does the same for names that differ only in case.
    QTest::newRow("two entries of one name") << "dup_entry.xlsx" << "同名";
    QTest::newRow("two entries of one name but for case") << "dup_case.xlsx" << "同名";
    QTest::newRow("old binary workbook") << "old_xls.xlsx" << "旧版 Excel";
    QTest::newRow("truncated") << "truncated.xlsx" << "已截断";
    // No fixture is made under this name; the case checks the message for a path with nothing
    // behind it.
    QTest::newRow("missing file") << "does_not_exist.xlsx" << "文件不存在";
    QTest::newRow("no sheets") << "no_sheets.xlsx" << "工作簿中没有工作表";
    QTest::newRow("malformed xml") << "malformed.xlsx" << "格式错误";
    QTest::newRow("xml ends early") << "unclosed.xlsx" << "提前结束";
    QTest::newRow("undefined entity") << "bad_entity.xlsx" << "实体";
    // Nested entity definitions grow exponentially when expanded. The refusal names the DTD
    // itself, not a size reached by expanding it.
    QTest::newRow("billion laughs") << "laughs.xlsx" << "DTD";
    QTest::newRow("billion laughs in workbook part") << "laughs_workbook.xlsx" << "DTD";
    QTest::newRow("malformed workbook part") << "malformed_workbook.xlsx" << "格式错误";
    QTest::newRow("zip bomb") << "bomb.xlsx" << "压缩炸弹";
    // XLSX allows 16384 columns and 1048576 rows; this case and the next go past one limit each.
    QTest::newRow("million columns") << "million_columns.xlsx" << "16384 列";
    QTest::newRow("too many rows") << "too_many_rows.xlsx" << "1048576 行";
    QTest::newRow("bad shared string index") << "bad_sst_index.xlsx" << "共享字符串";
    // Two faults in one file: the message must name the entity, not the shared string as in the
    // case above. This pins down which error wins when both parts are bad.
    QTest::newRow("bad shared string before a bad sheet") << "bad_sst_and_sheet.xlsx" << "实体";
}

void TestWorkbook::refusesBadInput()
{
    QFETCH(QString, file);
    QFETCH(QString, error);
    QElapsedTimer timer;
    timer.start();
    const auto r = utils::ReadFirstSheet(fixture(file));
    QVERIFY2(!r.ok(), "bad input must fail");
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
    // A refused workbook must not hand over the rows read before the fault, or a caller could
    // import part of a sheet.
    QVERIFY(r.value.rows.isEmpty());
    QVERIFY2(timer.elapsed() < 20000, "bad input must be refused promptly");
}

void TestWorkbook::writerRoundTripThroughOpenpyxl()
{
    const QString path = m_tmp.filePath(QStringLiteral("roundtrip.xlsx"));
    // The texts are chosen to tempt a writer into guessing types: digits alone, a decimal, an
    // apostrophe and something that looks like a formula. All of them must stay text.
    const QList<QStringList> rows{{"Id", "姓名", "身份证号", "结果"},
                                  {"7", "张三", "110101199003071234", "一致"},
                                  {"13800138000", "O'Brien", "0.5", "=1+1"}};
    // The writer returns its error message, so an empty string means success.
    QCOMPARE(utils::WriteWorkbook(path, QStringLiteral("Sheet3"), rows), QString());

    // With -c, Python puts "-c" in sys.argv[0], so the path arrives as sys.argv[1].
    const QByteArray json = runPython({QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[wb.sheetnames[0]]
print(json.dumps({"sheets": wb.sheetnames,
                  "rows": [[c.value for c in r] for r in ws.iter_rows()],
                  "types": sorted({c.data_type for r in ws.iter_rows() for c in r})}))
)"), path});
    QVERIFY(!json.isEmpty());
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    QCOMPARE(o.value("sheets").toArray(), QJsonArray({"Sheet3"}));
    // openpyxl reports "s" for text, "n" for numbers and "f" for formulas, so a lone "s" proves
    // that neither 7 nor =1+1 changed its type on the way.
    QCOMPARE(o.value("types").toArray(), QJsonArray({"s"}));
    QList<QStringList> read;
    for (const QJsonValue& row : o.value("rows").toArray()) {
        QStringList cells;
        // toString gives an empty text for a JSON number or null, so a cell that came back as
        // anything but a string fails the comparison below.
        for (const QJsonValue& c : row.toArray())
            cells << c.toString();
        read << cells;
    }
    QCOMPARE(read, rows);
}

void TestWorkbook::writerRoundTripThroughReader()
{
    const QString path = m_tmp.filePath(QStringLiteral("ours.xlsx"));
    utils::WorkbookWriter w(path, QStringLiteral("Sheet1"));
    w.AddRow({"姓名", "身份证号"});
    w.AddRow({"张三", "11010119900307123X"});
    // The empty first cell checks that the second text stays in column B when the file is read
    // back.
    w.AddRow({"", "only second"});
    QCOMPARE(w.RowCount(), 3);
    QCOMPARE(w.Save(), QString());
    const auto r = utils::ReadFirstSheet(path);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.value.name, QStringLiteral("Sheet1"));
    QCOMPARE(r.value.rows, (QList<QStringList>{{"姓名", "身份证号"}, {"张三", "11010119900307123X"}, {"", "only second"}}));
    QCOMPARE(r.value.columnCount, 2);

    // A workbook with no rows still has its sheet.
    const QString empty = m_tmp.filePath(QStringLiteral("empty_ours.xlsx"));
    // Writing no rows is not an error: the file must open, list its sheet and give zero rows and
    // zero columns.
    QCOMPARE(utils::WriteWorkbook(empty, QStringLiteral("Sheet3"), {}), QString());
    QCOMPARE(utils::ReadWorkbookInfo(empty).value.sheetNames, QStringList{"Sheet3"});
    const auto e = utils::ReadFirstSheet(empty);
    QVERIFY2(e.ok(), qPrintable(e.error));
    QVERIFY(e.value.rows.isEmpty());
    QCOMPARE(e.value.columnCount, 0);
}

void TestWorkbook::writerReplacesExistingFile()
{
    const QString path = m_tmp.filePath(QStringLiteral("replace.xlsx"));
    {
        // The inner scope closes the file, which flushes it to disk, before the writer replaces
        // it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far longer than the new workbook, so an overwrite that did not shorten the file would
        // leave a tail of x bytes after the zip data.
        old.write(QByteArray(100000, 'x'));
    }
    QCOMPARE(utils::WriteWorkbook(path, QStringLiteral("Sheet3"), {{"new"}}), QString());
    const auto r = utils::ReadFirstSheet(path);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.value.rows, (QList<QStringList>{{"new"}}));
}

void TestWorkbook::writerReportsFailures_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("sheetName");
    QTest::addColumn<QStringList>("cells");
    // The three cases fail for different reasons: the target folder, the sheet name, in which
    // Excel forbids brackets, and a cell of 40000 characters where the format allows 32767.
    QTest::newRow("folder that does not exist") << "missing/dir/out.xlsx" << "Sheet3" << QStringList{"a"};
    QTest::newRow("invalid sheet name") << "badname.xlsx" << "a[b]" << QStringList{"a"};
    QTest::newRow("cell text too long") << "long.xlsx" << "Sheet3" << QStringList{QString(40000, u'x')};
}

void TestWorkbook::writerReportsFailures()
{
    QFETCH(QString, relativePath);
    QFETCH(QString, sheetName);
    QFETCH(QStringList, cells);
    const QString path = m_tmp.filePath(relativePath);
    utils::WorkbookWriter w(path, sheetName);
    w.AddRow(cells);
    // AddRow is called without a result to check, so even the overlong cell has to be reported
    // here.
    const QString err = w.Save();
    QVERIFY2(!err.isEmpty(), "a failed save must say so");
    // A failed save must leave nothing behind that could be mistaken for a finished workbook. The
    // names in the table are used by no other test, so a file found here would come from this
    // save.
    QVERIFY(!QFile::exists(path));
}

// Creates a QCoreApplication, which applicationDirPath in initTestCase relies on, and needs no
// display. The moc include after it is required because the Q_OBJECT class is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(TestWorkbook)
#include "tst_workbook.moc"
