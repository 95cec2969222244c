// The file band: path checks, column checks, the import behind its progress dialog and the
// steps after it, driven through the main window.
#include "exchange/xlsxtools.h"
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "model/database.h"
#include "support/logcapture.h"
#include "support/dialogs.h"
#include "support/windowparts.h"
#include "utils/workbookwriter.h"
#include "widgets/exportdata.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/select.h"
#include "widgets/rowlist.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>

using exchange::Fixture;

namespace {

// Drives the upload band as an operator would and checks what follows in the message boxes, the
// database and the table. A test builds a workbook in the fixture's directory, passes its path to
// upload(), polls progressLabel() for the closing text and then clicks progressButton(). That
// click divides the flow: the rows are stored before it, while the table reload and the import
// report come after it. Boxes are compared as "title|text", often as a whole list, so boxes left
// over from an earlier step must be closed first.
const QString k642 = QStringLiteral("[642]三网手机实名制认证[简](Tovra)");
const QString k647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");
// The last character is a correct check character: the weighted sum of the first 17 digits is 167,
// and 167 mod 11 is 2, which stands for X. Rows using this number therefore raise no check
// character finding.
const QString kIdcard = QStringLiteral("11010519491231002X");
const QString kWrongFile = QStringLiteral("Error|请选择正确的上传文件");

// Builds the two-column sheet, header first, so names[0] lands in sheet row 2. The identity number
// is the same in each record, so the names must differ if the records are not to count as repeats.
QList<QStringList> rows641(const QStringList& names)
{
    QList<QStringList> rows{{QStringLiteral("姓名"), QStringLiteral("身份证号")}};
    for (const QString& n : names)
        rows << QStringList{n, kIdcard};
    return rows;
}

// Reads the total over all pages, not the size of the page asked for: a page of 10 still gives
// 100000 after the large import. This looks at the database, whereas global::RecordTotal() follows
// the table on screen.
qint64 storedCount()
{
    return model::GetDataList(10, 1).value.total;
}

// Types path into the band, taps "上传" and answers the confirmation.
void upload(const QString& path, bool confirm)
{
    // An empty path is allowed, and the confirmation text then ends right after its question mark.
    // A check that fails in here returns from this helper only, so the calling test goes on to its
    // own checks.
    testsupport::PathEntry()->setText(path);
    QTest::mouseClick(testsupport::UploadButton(), Qt::LeftButton);
    QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|确定上传该文件？") + path));
    QVERIFY(testsupport::ClickBoxButton(confirm ? QStringLiteral("Yes") : QStringLiteral("No")));
}

// Looked up afresh on each call because the dialog comes and goes during a test. It is null while
// no dialog is open, so tests wait for a label or the dialog before they click the result.
QPushButton* progressButton()
{
    QDialog* d = testsupport::ProgressDialog();
    return d ? d->findChild<QPushButton*>(QStringLiteral("progressDialogButton")) : nullptr;
}

// Gives an empty string when there is no dialog, which lets the polling checks start before the
// dialog has appeared.
QString progressLabel()
{
    QPushButton* b = progressButton();
    return b ? b->text() : QString();
}

// The button texts of the newest message box (tells ErrorDialog from the plain one).
QStringList newestBoxButtons()
{
    QStringList texts;
    const QList<QMessageBox*> boxes = testsupport::MessageBoxes();
    if (!boxes.isEmpty())
        for (QAbstractButton* b : boxes.last()->buttons())
            texts << b->text();
    return texts;
}

// Call this after the fixture is built and before the upload. The handles are reset first, then
// the file is replaced by 4096 bytes that are no database. The QFile closes on return, so the
// bytes are on disk before the next access.
void corruptDatabase(const Fixture& f)
{
    model::ResetHandlesForTests();
    QFile db(f.file(QStringLiteral("upload.db")));
    QVERIFY(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
    db.write(QByteArray(4096, 'x'));
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and around each row of a _data()
// table, so no record, setting or open box is meant to pass from one case to the next.
class TestExchangeImport : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pathCheck_data();
    void pathCheck();
    void columnCheck_data();
    void columnCheck();
    void workbookWithoutSheet();
    void importSuccess();
    void importReport();
    void cleanImportReportsNothing();
    void openFile();
    void insertFails();
    void hostileNamesRoundTrip();
    void precisionLossIsTold();
    void largeFileKeepsWindowResponsive();
    void operatorInputWaitsDuringImport();

private:
    std::unique_ptr<Fixture> m_f;
};

// A failure here makes Qt Test skip the test functions altogether, instead of reporting each of
// them as broken.
void TestExchangeImport::initTestCase()
{
    // scripts/deps.sh installs openpyxl; without it these checks would mean nothing.
    QVERIFY2(!exchange::Python().isEmpty(), "python3 with openpyxl is needed to write and read workbooks independently");
}

void TestExchangeImport::init()
{
    m_f = std::make_unique<Fixture>();
}

// The old fixture has to go here, not in init(): assigning a new one there would build the second
// window and directory while the first still existed.
void TestExchangeImport::cleanup()
{
    m_f.reset();
}

// The wrong-file rows come with both answers because the refusal does not depend on whether the
// operator confirms. The word "reader" is a marker for pathCheck(), not a text to expect: it
// selects the branch for files that pass the name check and then fail to open as a workbook.
void TestExchangeImport::pathCheck_data()
{
    QTest::addColumn<QString>("name");       // "" = empty path entry
    QTest::addColumn<QByteArray>("content");  // written to the file when not empty
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("message");     // "" = no message at all
    QTest::newRow("empty, dismissed") << "" << QByteArray() << false << kWrongFile;
    QTest::newRow("empty, confirmed") << "" << QByteArray() << true << kWrongFile;
    QTest::newRow("no .xlsx, confirmed") << "data.xls" << QByteArray("x") << true << kWrongFile;
    QTest::newRow("no .xlsx, dismissed") << "data.csv" << QByteArray("x") << false << kWrongFile;
    QTest::newRow("plausible, dismissed") << "data.xlsx" << QByteArray("x") << false << "";
    QTest::newRow("a.xlsx.bak goes to the reader") << "a.xlsx.bak" << QByteArray("not a zip") << true << "reader";
    QTest::newRow("missing file goes to the reader") << "missing.xlsx" << QByteArray() << true << "reader";
}

void TestExchangeImport::pathCheck()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, confirm);
    QFETCH(QString, message);
    QString path;
    if (!name.isEmpty()) {
        path = m_f->file(name);
        // Empty content leaves the file uncreated, which is how "missing.xlsx" becomes a path to
        // nothing.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
    }
    upload(path, confirm);

    if (message.isEmpty()) {
        // Passes only if no box turns up for a full second. The confirmation must already be gone,
        // since any open box would end the wait at once.
        QVERIFY(!QTest::qWaitFor([] { return !testsupport::MessageBoxes().isEmpty(); }, 1000));
    } else if (message == QLatin1String("reader")) {
        // The reader's own text in the toolkit's plain error dialog.
        QTRY_COMPARE(testsupport::MessageBoxes().size(), 1);
        QCOMPARE(newestBoxButtons(), QStringList{"OK"});
        QCOMPARE(testsupport::MessageBoxes().last()->windowTitle(), QStringLiteral("Error"));
        QVERIFY(!testsupport::MessageBoxes().last()->text().isEmpty());
    } else {
        // Comparing the whole list also proves that the confirmation has closed and that only one
        // message came.
        QTRY_COMPARE(testsupport::MessageTexts(), QStringList{message});
        QCOMPARE(newestBoxButtons(), QStringList{"确认"});
    }
    QVERIFY(!testsupport::ProgressDialog());
    // A refused or dismissed upload leaves the typed path in place and stores nothing.
    QCOMPARE(testsupport::PathEntry()->text(), path);
    QCOMPARE(storedCount(), qint64(0));
}

// In the message the first bracket is the width found in the sheet and the second the width the
// selected interface needs. Two columns starting at B1 reach column C, so the empty column A
// counts and the sheet is 3 wide against 2.
void TestExchangeImport::columnCheck_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("firstCell");
    QTest::addColumn<QString>("message");
    QTest::newRow("641 template under 642")
        << k642 << "A1" << "Error|上传数据格式不正确：列数不匹配【2】，请严格安照模板上传【3】";
    QTest::newRow("641 sheet moved to column B")
        << QString() << "B1" << "Error|上传数据格式不正确：列数不匹配【3】，请严格安照模板上传【2】";
}

void TestExchangeImport::columnCheck()
{
    QFETCH(QString, selected);
    QFETCH(QString, firstCell);
    QFETCH(QString, message);
    const QString path = m_f->file(QStringLiteral("batch.xlsx"));
    if (firstCell == QLatin1String("A1")) {
        // Our own template, saved while 641 is selected.
        global::SetNextFileName(path);
        widgets::DownloadTemplate();
        QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
        // The success box has to be closed, because the check at the end compares the complete
        // list of messages.
        testsupport::CloseAllDialogs();
    } else {
        const QString err = exchange::WriteForeign(path, rows641({"张三"}), firstCell);
        QVERIFY2(err.isEmpty(), qPrintable(err));
    }
    // Selecting comes after the template is written, since the template takes its columns from the
    // interface selected at that moment. The other order would give a sheet that fits 642.
    if (!selected.isEmpty())
        exchange::SelectApi(selected);

    upload(path, true);
    QTRY_COMPARE(testsupport::MessageTexts(), QStringList{message});
    QVERIFY(!testsupport::ProgressDialog());
    QCOMPARE(storedCount(), qint64(0));
    QCOMPARE(testsupport::PathEntry()->text(), path);
}

void TestExchangeImport::workbookWithoutSheet()
{
    const QString path = m_f->file(QStringLiteral("nosheet.xlsx"));
    const QString err = exchange::WriteSheetlessWorkbook(path);
    QVERIFY2(err.isEmpty(), qPrintable(err));
    upload(path, true);
    QTRY_COMPARE(testsupport::MessageBoxes().size(), 1);
    const QString text = testsupport::MessageTexts().first();
    // "Error|" is 6 characters long, so a size above 6 means that the box has a text of its own.
    QVERIFY2(text.startsWith(QStringLiteral("Error|")) && text.size() > 6, qPrintable(text));
    // Not mistaken for a sheet of the wrong width.
    QVERIFY2(!text.contains(QStringLiteral("列数不匹配")), qPrintable(text));
    QVERIFY(!testsupport::ProgressDialog());
    QCOMPARE(storedCount(), qint64(0));
}

void TestExchangeImport::importSuccess()
{
    // A finished run before: the import must make the run button startable again.
    const auto screen = global::CurrentScreen();
    global::ShowRunButton(*screen, global::RunButtonMode::Done, screen->setRunState(global::RunState::End));
    // With the bar hidden beforehand, finding it visible later shows that the import brought it
    // back.
    global::HideRunProgress();
    testsupport::SetCurrentPage(1);

    // Only ".xlsx" somewhere in the name is asked for; the reader takes the rest.
    const QString path = m_f->file(QStringLiteral("batch.xlsx.bak"));
    const QString err = exchange::WriteForeign(path, rows641({"甲", "乙", "丙"}), QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    upload(path, true);

    QTRY_VERIFY(testsupport::ProgressDialog());
    QCOMPARE(testsupport::ProgressDialog()->windowTitle(), QStringLiteral("提示"));
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据3"));
    QTRY_VERIFY(screen->runBar->isVisible());
    QCOMPARE(screen->runBar->value(), screen->runBar->minimum());
    QCOMPARE(storedCount(), qint64(3));

    // Nothing else happens until the operator closes the dialog.
    QVERIFY(!QTest::qWaitFor([] { return !testsupport::ProgressDialog(); }, 500));
    QCOMPARE(progressLabel(), QStringLiteral("上传结束:处理数据3"));
    QCOMPARE(testsupport::PathEntry()->text(), path);
    // The three records are already in the database, yet the table total is still 0 and the run
    // button still shows its finished text: both wait for the dialog to close.
    QCOMPARE(global::RecordTotal(), qint64(0));
    QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));

    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_VERIFY(!testsupport::ProgressDialog());
    QTRY_COMPARE(global::RecordTotal(), qint64(3));
    QCOMPARE(testsupport::CurrentPage(), qint64(1));
    QVERIFY(testsupport::PathEntry()->text().isEmpty());
    QTRY_COMPARE(global::RunButton()->text(), QStringLiteral("开始"));
    QCOMPARE(global::GetRunState(), global::RunState::End);
    QVERIFY(testsupport::MessageBoxes().isEmpty());
}

// Each faulty row breaks one rule, so each finding names exactly one row. Row numbers are those of
// the sheet, with the header as row 1, and rows that are not imported still count: the lost digits
// are in row 7 although that is the fifth record stored.
void TestExchangeImport::importReport()
{
    exchange::SelectApi(k647);
    const QString card = QStringLiteral("6222020200112233445");
    const QString mobile = QStringLiteral("13800138000");
    const QList<QStringList> rows{
        {QStringLiteral("姓名"), QStringLiteral("身份证号"), QStringLiteral("手机号"), QStringLiteral("银行卡号")},
        {QStringLiteral("甲"), kIdcard, mobile, card},                                  // row 2
        {QStringLiteral("乙"), kIdcard, QString(), card},                               // 3: not imported
        {QStringLiteral("丙"), QStringLiteral("110105194912310021"), mobile, card},     // 4: check character
        {QStringLiteral("甲"), kIdcard, mobile, card},                                  // 5: repeats row 2
        {QStringLiteral("丁"), kIdcard, QStringLiteral("1380013800"), card},            // 6: 10-digit mobile
        {QStringLiteral("戊"), QStringLiteral("1.10101199003077E+17"), mobile, card},   // 7: digits lost
        {QStringLiteral("己"), kIdcard + QLatin1Char(' '), mobile, card},               // 8: trailing blank
    };
    const QString path = m_f->file(QStringLiteral("mixed.xlsx"));
    const QString err = exchange::WriteForeign(path, rows, QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    testsupport::LogCapture log;

    upload(path, true);
    // Seven data rows give 6 records because row 3 has no mobile number and is left out.
    QTRY_COMPARE_WITH_TIMEOUT(progressLabel(), QStringLiteral("上传结束:处理数据6"), 10000);
    // Nothing is checked while the progress dialog is up.
    QVERIFY(!testsupport::ImportCheckRunning());
    QVERIFY(testsupport::MessageBoxes().isEmpty());

    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(testsupport::MessageBoxes().size(), 1);
    // The table already shows page 1 when the report comes.
    QCOMPARE(global::RecordTotal(), qint64(6));
    QCOMPARE(testsupport::CurrentPage(), qint64(1));
    QCOMPARE(newestBoxButtons(), QStringList{QStringLiteral("确认")});
    const QString text = testsupport::MessageTexts().first();
    QVERIFY2(text.startsWith(QStringLiteral("提示|导入报告：")), qPrintable(text));
    // Keeps only the bullet lines, so the heading of the report is not compared. Findings come
    // grouped by kind and not in row order, and a change of that order fails the comparison below.
    const QStringList findings = text.split(QLatin1Char('\n')).filter(QStringLiteral("• "));
    const QStringList expected{
        QStringLiteral("• 身份证号末几位已丢失（表格把它存成了数字，须以文本格式保存）：1条，第7行"),
        QStringLiteral("• 身份证号校验位不对：1条，第4行"),
        QStringLiteral("• 手机号不是以1开头的11位数字：1条，第6行"),
        QStringLiteral("• 身份证号首尾有空格：1条，第8行"),
        QStringLiteral("• 与前面某行完全相同（每条都会再次计费）：1条，第5行"),
    };
    QCOMPARE(findings, expected);
    // The log must hold one line for each finding. The capture was set up before the upload so
    // that none is missed.
    QTRY_COMPARE(log.lines().filter(QStringLiteral("导入报告：")).size(), expected.size());

    // The report only tells: every record is stored as read, the blank included.
    QVERIFY(testsupport::ClickBoxButton(QStringLiteral("确认")));
    QTRY_VERIFY(testsupport::MessageBoxes().isEmpty());
    const auto stored = model::ExportDataList();
    QVERIFY(stored.ok());
    QCOMPARE(stored.value.size(), 6);
    QCOMPARE(stored.value.last().Idcard, kIdcard + QLatin1Char(' '));
    // Index 1 is sheet row 4, because row 3 was never stored. Its wrong last digit is kept: the
    // check character should be X and the file has 1.
    QCOMPARE(stored.value.at(1).Idcard, QStringLiteral("110105194912310021"));
    QCOMPARE(model::UnCompletedCount().value, qint64(6));
}

void TestExchangeImport::cleanImportReportsNothing()
{
    const QString path = m_f->file(QStringLiteral("clean.xlsx"));
    const QString err = exchange::WriteForeign(path, rows641({"甲", "乙", "丙"}), QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    testsupport::LogCapture log;
    upload(path, true);
    QTRY_COMPARE_WITH_TIMEOUT(progressLabel(), QStringLiteral("上传结束:处理数据3"), 10000);
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    // The check did run, and ended without a word.
    QVERIFY(testsupport::ImportCheckRunning());
    QTRY_VERIFY(!testsupport::ImportCheckRunning());
    // Gives anything posted at the end of the check a chance to run, so that a late message box
    // would be caught by the next line.
    QCoreApplication::processEvents();
    QVERIFY2(testsupport::MessageBoxes().isEmpty(), qPrintable(testsupport::MessageTexts().join(QLatin1Char('\n'))));
    QVERIFY(log.lines().filter(QStringLiteral("导入报告：")).isEmpty());
    QCOMPARE(global::RecordTotal(), qint64(3));
}

void TestExchangeImport::openFile()
{
    const QString chosen = m_f->file(QStringLiteral("picked.xlsx"));
    // The next file name stands in for the operator's choice in the file dialog, and an empty one
    // for cancelling. The chosen file does not exist yet, so only the path handling is tested
    // here.
    global::SetNextFileName(chosen);
    QTest::mouseClick(testsupport::OpenButton(), Qt::LeftButton);
    QCOMPARE(testsupport::PathEntry()->text(), QDir::toNativeSeparators(chosen));

    // Cancelling changes nothing.
    global::SetNextFileName(QString());
    QTest::mouseClick(testsupport::OpenButton(), Qt::LeftButton);
    QCOMPARE(testsupport::PathEntry()->text(), QDir::toNativeSeparators(chosen));

    // With records in the table the dialog is refused, but a typed path still uploads.
    const QString err = exchange::WriteForeign(chosen, rows641({"甲", "乙"}), QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    upload(chosen, true);
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据2"));
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(global::RecordTotal(), qint64(2));

    QTest::mouseClick(testsupport::OpenButton(), Qt::LeftButton);
    QTRY_COMPARE(testsupport::MessageTexts(),
                 QStringList{"Error|请求处理完并导出已有数据并清空表单，然后切换接口"});
    QVERIFY(testsupport::PathEntry()->text().isEmpty());
    testsupport::CloseAllDialogs();

    upload(chosen, true);
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据2"));
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    // The same file goes in twice and the total goes from 2 to 4: an import adds to the stored
    // records and does not replace them.
    QTRY_COMPARE(global::RecordTotal(), qint64(4));
}

void TestExchangeImport::insertFails()
{
    const QString path = m_f->file(QStringLiteral("batch.xlsx"));
    const QString err = exchange::WriteForeign(path, rows641({"甲"}), QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    // The workbook itself is good, so the failure has to come from storing the rows and not from
    // reading the sheet.
    corruptDatabase(*m_f);

    upload(path, true);
    QTRY_COMPARE(testsupport::MessageBoxes().size(), 1);
    const QString text = testsupport::MessageTexts().first();
    // The fixed part of the message is 13 characters long, so a greater size means that a cause
    // follows it.
    QVERIFY2(text.startsWith(QStringLiteral("Error|数据上传异常：")) && text.size() > 13, qPrintable(text));
    QVERIFY(!testsupport::ProgressDialog());
    QCOMPARE(testsupport::PathEntry()->text(), path);
    QVERIFY(!global::CurrentScreen()->runBar->isVisible());
}

// The names contain quotes and SQL statements. They must pass through insert, query and export as
// plain data, so the table has to survive and each name has to come back unchanged.
void TestExchangeImport::hostileNamesRoundTrip()
{
    const QStringList names{"'; DROP TABLE data_source; --", "\" OR 1=1", "x'); DELETE FROM data_source; --"};
    const QString in = m_f->file(QStringLiteral("hostile.xlsx"));
    const QString err = exchange::WriteForeign(in, rows641(names), QStringLiteral("A1"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    upload(in, true);
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据3"));
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(global::RecordTotal(), qint64(3));
    QVERIFY(model::CheckTable().value);

    const QString out = m_f->file(QStringLiteral("out.xlsx"));
    global::SetNextFileName(out);
    widgets::ExportData();
    // Both conditions are needed: the file may exist while the export is still writing it, and
    // reading it then could give half a workbook.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && !testsupport::ProgressDialog(), 5000);
    const exchange::ForeignBook book = exchange::ReadForeign(out);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.rows.size(), 4);
    for (int i = 0; i < names.size(); ++i) {
        // The exported sheet has a header, then a running number from 1 in the first column and
        // the name in the second, so names[0] is found in rows[1].
        QCOMPARE(book.rows[i + 1].value(0), QString::number(i + 1));
        QCOMPARE(book.rows[i + 1].value(1), names[i]);
    }
    QCOMPARE(storedCount(), qint64(3));
}

void TestExchangeImport::precisionLossIsTold()
{
    // Identity numbers from a CSV that LibreOffice opened and saved as a workbook: they
    // became numbers keeping 15 digits. The import follows the sheet, then says so once.
    const QString path = m_f->file(QStringLiteral("ids.xlsx"));
    QVERIFY(QFile::copy(QStringLiteral(IDV_NUMBERS_DIR "/ids_csv.xlsx"), path));
    upload(path, true);
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据2"));
    QVERIFY(testsupport::MessageBoxes().isEmpty());
    const QList<model::Persons> stored = model::ExportDataList().value;
    QCOMPARE(stored.size(), 2);
    // Of the 15 digits kept, the last is a zero that the exponent form does not write, which
    // leaves 14 visible. The stored text is the number as the sheet gives it, with no attempt to
    // rebuild the 18 digits.
    QCOMPARE(stored.at(0).Idcard, QStringLiteral("4.4030519991231E+17"));

    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(testsupport::MessageBoxes().size(), 1);
    const QString text = testsupport::MessageTexts().first();
    // One report: the note leads it and the same cells are not told again as lost digits.
    QVERIFY2(text.startsWith(QStringLiteral("提示|导入报告：")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\n• 身份证号的号码是超过15位的数字")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("后面几位不在文件中")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("设为文本格式，重新录入号码后再导入）：2条，第2、3行")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("末几位已丢失")), qPrintable(text));
    QCOMPARE(newestBoxButtons(), QStringList{"确认"});
    QTRY_COMPARE(global::RecordTotal(), qint64(2));

    // A sheet of texts says nothing.
    testsupport::CloseAllDialogs();
    const QString plain = m_f->file(QStringLiteral("plain.xlsx"));
    QVERIFY(exchange::WriteForeign(plain, rows641({"甲"}), QStringLiteral("A1")).isEmpty());
    upload(plain, true);
    QTRY_COMPARE(progressLabel(), QStringLiteral("上传结束:处理数据1"));
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(global::RecordTotal(), qint64(3));
    // A message that must not come can only be checked by waiting. After 300 ms without a box the
    // text-only sheet counts as silent.
    QVERIFY(!QTest::qWaitFor([] { return !testsupport::MessageBoxes().isEmpty(); }, 300));
}

// A [641] workbook of n records, written by our own writer (speed matters here, not an
// independent check). Returns the writer's error.
namespace {
QString writeLarge641(const QString& path, int n)
{
    QList<QStringList> rows{{QStringLiteral("姓名"), QStringLiteral("身份证号")}};
    rows.reserve(n + 1);
    for (int i = 0; i < n; ++i)
        rows << QStringList{QStringLiteral("姓名%1").arg(i), QStringLiteral("1101051949%1X").arg(i, 7, 10, QLatin1Char('0'))};
    return utils::WriteWorkbook(path, QStringLiteral("Sheet1"), rows);
}
}  // namespace

void TestExchangeImport::largeFileKeepsWindowResponsive()
{
    const int n = 100000;
    const QString path = m_f->file(QStringLiteral("large.xlsx"));
    const QString err = writeLarge641(path, n);
    QVERIFY2(err.isEmpty(), qPrintable(err));

    // A ticking timer stands for the operator: it counts how often the event loop ran while
    // the dialog still said it was working. An import on the GUI thread gives none or one;
    // off it, the loop runs once a frame (about 10 ms with the dialog painted offscreen), and
    // on a fast machine the insert of these rows lasts only a few frames.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    int ticksWhileWorking = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        // The label is empty before the dialog opens and has its closing text afterwards, so ticks
        // outside the working phase are not counted.
        if (progressLabel() == QStringLiteral("上传数据处理中..."))
            ++ticksWhileWorking;
    });
    clock.start();
    ticker.start(5);

    upload(path, true);
    QTRY_COMPARE_WITH_TIMEOUT(progressLabel(), QStringLiteral("上传结束:处理数据%1").arg(n), 120000);
    ticker.stop();
    // The elapsed time and the longest stall are only logged, since they depend on the machine.
    // The tick count is what decides the test.
    qInfo() << "import of" << n << "rows:" << clock.elapsed() << "ms, longest GUI stall" << longestGap
            << "ms, ticks while inserting" << ticksWhileWorking;
    QVERIFY2(ticksWhileWorking >= 2, qPrintable(QString::number(ticksWhileWorking)));
    QCOMPARE(storedCount(), qint64(n));
    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(global::RecordTotal(), qint64(n));
}

// The operator keeps pressing the run controls and switching the selects while a large
// workbook is read and inserted: nothing acts until the import's dialog is closed.
void TestExchangeImport::operatorInputWaitsDuringImport()
{
    const int n = 50000;
    const QString path = m_f->file(QStringLiteral("large.xlsx"));
    const QString err = writeLarge641(path, n);
    QVERIFY2(err.isEmpty(), qPrintable(err));

    const QString api = global::GetCurrentApi();
    const QString concurrency = testsupport::ConcurrencySelect()->Selected();
    // These controls must be disabled from the moment upload() returns until the dialog is closed,
    // and enabled again after that.
    const QList<QWidget*> controls{testsupport::InterfaceSelect(), testsupport::ConcurrencySelect(), testsupport::KeyEntry(),
                                   testsupport::SaveButton(), global::RunButton(), testsupport::ExportButton(),
                                   testsupport::ClearButton()};
    const QString done = QStringLiteral("上传结束:处理数据%1").arg(n);

    upload(path, true);
    int attempts = 0;
    QElapsedTimer clock;
    clock.start();
    // The time limit only ends the loop. Whether the import finished is decided by the label
    // comparison after it, so a timeout still fails the test.
    while (progressLabel() != done && clock.elapsed() < 120000) {
        for (QWidget* c : controls)
            QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
        QTest::mouseClick(global::RunButton(), Qt::LeftButton);
        QTest::mouseClick(testsupport::ExportButton(), Qt::LeftButton);
        QTest::mouseClick(testsupport::ClearButton(), Qt::LeftButton);
        QTest::keyClick(testsupport::InterfaceSelect(), Qt::Key_Down);
        QTest::keyClick(testsupport::ConcurrencySelect(), Qt::Key_Down);
        ++attempts;
        // A short wait between rounds; whether it ended early is checked after the loop.
        (void)QTest::qWaitFor([&] { return progressLabel() == done; }, 20);
    }
    QCOMPARE(progressLabel(), done);
    // Without at least one round the test would pass without having pressed anything.
    QVERIFY(attempts >= 1);
    // Still waiting while the finished import's dialog is open.
    for (QWidget* c : controls)
        QVERIFY2(!c->isEnabled(), qPrintable(c->objectName()));
    // An empty list shows that no press opened a confirmation or an error, neither at once nor
    // later from a queue.
    QCOMPARE(testsupport::MessageTexts(), QStringList());
    QCOMPARE(global::GetCurrentApi(), api);
    QCOMPARE(testsupport::ConcurrencySelect()->Selected(), concurrency);

    QTest::mouseClick(progressButton(), Qt::LeftButton);
    QTRY_COMPARE(global::RecordTotal(), qint64(n));
    for (QWidget* c : controls)
        QVERIFY2(c->isEnabled(), qPrintable(c->objectName()));
    // The records have the layout of the interface chosen before the upload.
    const auto page = model::GetDataList(10, 1);
    QVERIFY(page.ok());
    for (const model::Persons& p : page.value.records) {
        QVERIFY(p.Realname.startsWith(QStringLiteral("姓名")));
        QCOMPARE(p.Idcard.size(), 18);
        // The selected interface has only name and identity number, so a mobile or card number
        // here would mean that the rows were read with another layout.
        QVERIFY(p.Mobile.isEmpty() && p.Bankcard.isEmpty());
    }
    // And the same press now acts: the earlier ones were held back, not lost to a bug.
    QTest::mouseClick(global::RunButton(), Qt::LeftButton);
    // The fixture sets no key, so the answer to a working run button is the request for one. The
    // check uses contains because the report on the generated identity numbers may be open as
    // well.
    QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|请先配置正确的接口请求Key")));
    qInfo("%d rounds of presses during the import, none acted", attempts);
}

// QTEST_MAIN sets up the QApplication that the window needs. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestExchangeImport)
#include "tst_import.moc"
