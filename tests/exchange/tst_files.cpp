// Template download and result export: the files they leave, read back by openpyxl and by
// our own reader, and what the operator sees on the way.
#include "exchange/xlsxtools.h"
#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/settings.h"
#include "model/database.h"
#include "model/sqlite.h"
#include "support/dialogs.h"
#include "support/smalldisk.h"
#include "support/windowparts.h"
#include "utils/privatefile.h"
#include "utils/workbookreader.h"
#include "widgets/facade.h"
#include "widgets/exportdata.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/rowlist.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using exchange::Fixture;

namespace {

const QString k641 = QStringLiteral("[641]身份证实名认证(Tovra)");
const QString k644 = QStringLiteral("[644]银行卡身份证二要素核验(Tovra)");
const QString k647 = QStringLiteral("[647]银行卡四要素核验[简](Tovra)");

// Only the result and the completed flag vary between callers. The job id follows the id, so
// person(7, "1", 1) carries "job-7", and the other fields are fixed so that tests can compare
// cells literally.
model::Persons person(qint64 id, const QString& result, qint64 completed)
{
    model::Persons p;
    p.Id = id;
    p.Realname = QStringLiteral("张三");
    p.Idcard = QStringLiteral("11010519491231002X");
    p.Mobile = QStringLiteral("1380013800");
    p.Bankcard = QStringLiteral("6222020200112233445");
    p.Result = result;
    p.Msg = QStringLiteral("描述文字");
    p.Completed = completed;
    p.Jobid = QStringLiteral("job-%1").arg(id);
    return p;
}

// Inserts names as 641 records (ids from 1) and waits until the table counted them.
void seed(const QStringList& names)
{
    // The sheet is built as an imported workbook would be, with the title row first. BatchInsert's
    // count leaves that row out, which is why r.value is compared with names.size() and not with
    // the number of sheet rows.
    utils::Sheet sheet;
    sheet.name = QStringLiteral("Sheet1");
    sheet.columnCount = 2;
    sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
    for (const QString& n : names)
        sheet.rows << QStringList{n, QStringLiteral("11010519491231002X")};
    const utils::Result<qint64> r = model::BatchInsert(sheet);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.value, qint64(names.size()));
    // The insert alone does not settle the total these tests wait for. The refresh is started here
    // and RecordTotal is polled, so a test that continues after seed begins with the total already
    // matching the store.
    widgets::ListTabelRefresh(1, global::PageSize());
    QTRY_COMPARE(global::RecordTotal(), qint64(names.size()));
}

// Takes a snapshot in a single call, so the arguments must cover the whole store. The tests seed
// at most seven records, far below 1000. Compare two snapshots with samePersons to show that an
// export left the records alone.
QList<model::Persons> storeContents()
{
    const utils::Result<model::DataPage> page = model::GetDataList(1000, 1);
    return page.value.records;
}

// The order counts: the lists are walked in step, so the same records in another sequence are
// unequal. The sizes are compared first because the loop indexes b with positions taken from a.
bool samePersons(const QList<model::Persons>& a, const QList<model::Persons>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].Id != b[i].Id || a[i].Realname != b[i].Realname || a[i].Result != b[i].Result
            || a[i].Msg != b[i].Msg || a[i].Completed != b[i].Completed || a[i].Jobid != b[i].Jobid)
            return false;
    return true;
}

// A path that cannot be written even by root: its parent is a regular file.
QString unwritablePath(const Fixture& f, const QString& name)
{
    // The existence of the regular file is what matters, not its content. A path such as
    // blocker/tpl.xlsx then has a component that is no folder, so creating anything below it fails
    // regardless of permissions.
    QFile blocker(f.file(QStringLiteral("blocker")));
    if (blocker.open(QIODevice::WriteOnly))
        blocker.write("x");
    return f.file(QStringLiteral("blocker/") + name);
}

// Every cell with a text is a text cell; an empty text may be left out as a blank cell.
void expectAllText(const exchange::ForeignBook& book)
{
    // Type "s" is a text cell and "n" is what a blank cell reports. The one case let through is an
    // empty text with type "n". An id written as a number would give the text "7" with type "n"
    // and fail here, which is how the check catches digits stored as numbers.
    for (qsizetype r = 0; r < book.types.size(); ++r)
        for (qsizetype c = 0; c < book.types[r].size(); ++c)
            if (!book.rows[r][c].isEmpty() || book.types[r][c] != QLatin1String("n"))
                QCOMPARE(book.types[r][c], QStringLiteral("s"));
}

}  // namespace

// Exercises both ways of writing a workbook through the same entry points the program uses: a
// click on the template button, and widgets::ExportData. Each test first hands over the answer to
// the file question with SetNextFileName, where an empty name means the operator cancelled, and
// then starts the action. The work goes on after that call returns, so the tests poll for dialogs,
// messages and files while the event loop runs. The result is then read back by two independent
// readers, or the earlier file is checked byte for byte.
class TestExchangeFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init and cleanup around every data row and not just around every function, so
    // each row of a table starts with a fixture of its own.
    void init();
    void cleanup();

    void exportHeader_data();
    void exportHeader();
    void exportCells_data();
    void exportCells();
    void exportRowsShape();

    void templateFile_data();
    void templateFile();
    void templateReplacesExistingFile();
    void templateCancelled();
    void templateSaveFails();
    void saveOntoFullDisk_data();
    void saveOntoFullDisk();

    void exportFile();
    void exportEmptyStore();
    void exportCancelled();
    void exportSaveFails();
    void exportReadFails_data();
    void exportReadFails();
    void exportOverFileHeldOpen_data();
    void exportOverFileHeldOpen();

private:
    // Held by pointer so that its lifetime can follow init and cleanup instead of the lifetime of
    // the test object. It is null between tests.
    std::unique_ptr<Fixture> m_f;
};

// A failed check in initTestCase makes Qt Test skip all the test functions, so a missing Python is
// reported once here and not as a string of unreadable workbooks.
void TestExchangeFiles::initTestCase()
{
    // scripts/deps.sh installs openpyxl; without it these checks would mean nothing.
    QVERIFY2(!exchange::Python().isEmpty(), "python3 with openpyxl is needed to read the workbooks independently");
}

void TestExchangeFiles::init()
{
    m_f = std::make_unique<Fixture>();
}

void TestExchangeFiles::cleanup()
{
    // The old fixture has to be gone before the next init. The assignment there builds the new
    // fixture before it releases the old one, so without this reset two would exist at the same
    // time.
    m_f.reset();
}

// A known interface gives Id, then its own input columns, then the four columns 结果, 描述, 状态 and
// 任务Id. An interface that is not in the catalogue gets Id alone, without even the result columns.
void TestExchangeFiles::exportHeader_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QStringList>("header");
    QTest::newRow("647") << k647
                         << QStringList{"Id", "姓名", "身份证号", "手机号", "银行卡号", "结果", "描述", "状态", "任务Id"};
    QTest::newRow("641") << k641 << QStringList{"Id", "姓名", "身份证号", "结果", "描述", "状态", "任务Id"};
    QTest::newRow("unknown interface") << QStringLiteral("[999]nothing") << QStringList{"Id"};
}

void TestExchangeFiles::exportHeader()
{
    QFETCH(QString, api);
    QFETCH(QStringList, header);
    QCOMPARE(widgets::ExportHeader(api), header);
}

// Only the exact texts "1" and "2" are translated; everything else is copied as it stands, so " 1"
// with its blank stays " 1". The status is 已处理 for a completed value of exactly 1, so both 2 and
// -1 count as 未处理.
void TestExchangeFiles::exportCells_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<QString>("resultCell");
    QTest::addColumn<QString>("statusCell");
    QTest::newRow("match") << "1" << qint64(1) << "一致" << "已处理";
    QTest::newRow("mismatch") << "2" << qint64(1) << "不一致" << "已处理";
    QTest::newRow("failed request") << "处理失败" << qint64(1) << "处理失败" << "已处理";
    QTest::newRow("never processed") << "" << qint64(0) << "" << "未处理";
    QTest::newRow("1 with padding") << " 1" << qint64(2) << " 1" << "未处理";
    QTest::newRow("negative completed") << "3" << qint64(-1) << "3" << "未处理";
}

void TestExchangeFiles::exportCells()
{
    QFETCH(QString, result);
    QFETCH(qint64, completed);
    QFETCH(QString, resultCell);
    QFETCH(QString, statusCell);
    const QStringList header = widgets::ExportHeader(k647);
    const QStringList row = widgets::ExportRow(header, person(7, result, completed));
    // The cells below are found by their title's position in the header, which is only valid if
    // the row has one cell for each title.
    QCOMPARE(row.size(), header.size());
    QCOMPARE(row.at(header.indexOf("Id")), QStringLiteral("7"));
    QCOMPARE(row.at(header.indexOf("姓名")), QStringLiteral("张三"));
    QCOMPARE(row.at(header.indexOf("结果")), resultCell);
    QCOMPARE(row.at(header.indexOf("状态")), statusCell);
    QCOMPARE(row.at(header.indexOf("任务Id")), QStringLiteral("job-7"));
}

// Uses a handmade header to show that the header alone decides which cells appear and in what
// order. The title 别的列 belongs to no field and yields an empty cell, so the columns after it do
// not shift. Without records there are no rows at all, not even the header.
void TestExchangeFiles::exportRowsShape()
{
    const QStringList header{"Id", "银行卡号", "别的列", "手机号"};
    QVERIFY(widgets::ExportRows(header, {}).isEmpty());

    const QList<QStringList> rows = widgets::ExportRows(header, {person(12, "1", 1), person(100, "", 0)});
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], header);
    QCOMPARE(rows[1], (QStringList{"12", "6222020200112233445", "", "1380013800"}));
    QCOMPARE(rows[2].first(), QStringLiteral("100"));
}

void TestExchangeFiles::templateFile_data()
{
    QTest::addColumn<QString>("api");
    QTest::addColumn<QStringList>("titles");
    // An empty api means that the test selects nothing, so this row checks the interface a fresh
    // fixture starts with.
    QTest::newRow("default 641") << QString() << QStringList{"姓名", "身份证号"};
    QTest::newRow("647") << k647 << QStringList{"姓名", "身份证号", "手机号", "银行卡号"};
    QTest::newRow("644 starts with the id card") << k644 << QStringList{"身份证号", "银行卡号"};
}

void TestExchangeFiles::templateFile()
{
    QFETCH(QString, api);
    QFETCH(QStringList, titles);
    if (!api.isEmpty())
        exchange::SelectApi(api);
    const QString path = m_f->file(QStringLiteral("tpl.xlsx"));
    global::SetNextFileName(path);

    QElapsedTimer clock;
    clock.start();
    // mouseClick delivers the events directly, so the click handler has finished when it returns.
    // The clock started before it, and the elapsed time therefore shows whether the handler itself
    // sat through the waiting second.
    QTest::mouseClick(testsupport::TemplateButton(), Qt::LeftButton);
    // The success message waits a second without holding the GUI thread.
    QVERIFY(clock.elapsed() < 800);
    QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")));
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
    // The lower bound shows that the message really was delayed. It lies 50 ms below the full
    // second, which leaves room for a timer that fires slightly early.
    QVERIFY(clock.elapsed() >= 950);

    const exchange::ForeignBook book = exchange::ReadForeign(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.sheets, QStringList{"Sheet1"});
    expectAllText(book);
    QCOMPARE(book.rows.size(), 2);
    QCOMPARE(book.rows[0], titles);
    QCOMPARE(book.rows[1].size(), titles.size());
    // The column is looked up by title because it moves: it is second for 641 and first for 644.
    // The example ends in X, so a reader or writer that turned the cell into a number could not
    // reproduce it.
    const QString idcard = book.rows[1].value(titles.indexOf(QStringLiteral("身份证号")));
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{17}X$")).match(idcard).hasMatch(), qPrintable(idcard));
    // The file must equal the catalogue's own slice, titles and example row together, for the
    // interface that is now selected.
    QCOMPARE(book.rows, global::GetApiInfo2Slice(global::GetCurrentApi(), QStringLiteral("example")));

    const utils::Result<utils::Sheet> ours = utils::ReadFirstSheet(path);
    QVERIFY2(ours.ok(), qPrintable(ours.error));
    QCOMPARE(ours.value.name, QStringLiteral("Sheet1"));
    QCOMPARE(ours.value.rows, book.rows);
    QCOMPARE(ours.value.columnCount, int(titles.size()));
}

void TestExchangeFiles::templateReplacesExistingFile()
{
    const QString path = m_f->file(QStringLiteral("old.xlsx"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    // The old content is far longer than a two-row workbook. A write that did not shorten the file
    // would leave a long tail of z bytes, and since a ZIP reader looks for the end record within
    // about the last 64 KB, the workbook would not open.
    old.write(QByteArray(200000, 'z'));
    old.close();

    global::SetNextFileName(path);
    QTest::mouseClick(testsupport::TemplateButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::MessageTexts().contains(QStringLiteral("提示|模板下载成功")), 5000);
    const exchange::ForeignBook book = exchange::ReadForeign(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.rows.value(0), (QStringList{"姓名", "身份证号"}));
}

void TestExchangeFiles::templateCancelled()
{
    // The earlier text makes the next check meaningful: cancelling the template must replace it
    // with the bare prefix 消息：. Cancelling an export behaves differently and leaves the text
    // alone, see exportCancelled.
    global::SetStatusTextRaw(QStringLiteral("earlier"));
    global::SetNextFileName(QString());
    QTest::mouseClick(testsupport::TemplateButton(), Qt::LeftButton);
    QCOMPARE(testsupport::StatusLineText(), QStringLiteral("消息："));
    // The wait is longer than the second by which the success message is delayed, so a message
    // that was wrongly scheduled would still be seen.
    QVERIFY(!QTest::qWaitFor([] { return !testsupport::MessageBoxes().isEmpty(); }, 1500));
    QCOMPARE(QDir(m_f->file(QString())).entryList({"*.xlsx"}, QDir::Files), QStringList{});
}

void TestExchangeFiles::templateSaveFails()
{
    global::SetNextFileName(unwritablePath(*m_f, QStringLiteral("tpl.xlsx")));
    QTest::mouseClick(testsupport::TemplateButton(), Qt::LeftButton);
    const QString status = testsupport::StatusLineText();
    // A failed template save is told in the status line only, and without the 消息： prefix. No
    // message box may follow, neither an error nor the delayed success.
    QVERIFY2(!status.isEmpty() && !status.startsWith(QStringLiteral("消息：")), qPrintable(status));
    QVERIFY(!QTest::qWaitFor([] { return !testsupport::MessageBoxes().isEmpty(); }, 1500));
}

void TestExchangeFiles::exportFile()
{
    seed({"甲", "乙", "丙", "丁", "戊", "己", "庚"});
    // The list holds result, message and job id, and the record says which row they go to. Row 7
    // later shows 认证一致, the text from the list, and not the 描述文字 that person fills in. The value 1
    // is the number of records changed.
    QCOMPARE(model::UpdateResult({"1", "认证一致", "job-7"}, person(7, "", 0)).value, qint64(1));
    QCOMPARE(model::UpdateResult({"处理失败", "10001:超时", ""}, person(6, "", 0)).value, qint64(1));
    // Taken after both updates, so the comparison at the end covers the effect of the export and
    // nothing else.
    const QList<model::Persons> before = storeContents();

    const QString path = m_f->file(QStringLiteral("out.xlsx"));
    global::SetNextFileName(path);
    widgets::ExportData();
    QTRY_VERIFY(testsupport::ProgressDialog());
    QDialog* dialog = testsupport::ProgressDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("导出进度"));
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("progressDialogButton"));
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("progressDialogBar"));
    // The final state has to be read while the dialog is still open, because it closes by itself
    // shortly afterwards. The bar is therefore compared right after the button text changes.
    QTRY_COMPARE(button->text(), QStringLiteral("导出完成"));
    QCOMPARE(bar->value(), bar->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000);

    const exchange::ForeignBook book = exchange::ReadForeign(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.sheets, QStringList{"Sheet3"});
    expectAllText(book);
    const QStringList header{"Id", "姓名", "身份证号", "结果", "描述", "状态", "任务Id"};
    // Seven records and the header row make eight. The header is row 0 and ids start at 1, so a
    // record's row index equals its id: rows[7] is 庚 with id 7.
    QCOMPARE(book.rows.size(), 8);
    QCOMPARE(book.rows[0], header);
    QCOMPARE(book.rows[7], (QStringList{"7", "庚", "11010519491231002X", "一致", "认证一致", "已处理", "job-7"}));
    QCOMPARE(book.rows[6], (QStringList{"6", "己", "11010519491231002X", "处理失败", "10001:超时", "已处理", ""}));
    QCOMPARE(book.rows[5], (QStringList{"5", "戊", "11010519491231002X", "", "", "未处理", ""}));

    const utils::Result<utils::Sheet> ours = utils::ReadFirstSheet(path);
    QVERIFY2(ours.ok(), qPrintable(ours.error));
    QCOMPARE(ours.value.name, QStringLiteral("Sheet3"));
    // Our reader drops trailing empty cells; compare the cells it kept.
    QCOMPARE(ours.value.rows.size(), book.rows.size());
    // Record 5 has an empty 任务Id at its end, so our reader can return six cells where the other
    // returns seven. Cutting the longer row to the shorter length compares the first six and
    // ignores the dropped one.
    for (qsizetype r = 0; r < book.rows.size(); ++r)
        QCOMPARE(ours.value.rows[r], book.rows[r].mid(0, ours.value.rows[r].size()));

    QVERIFY(samePersons(storeContents(), before));
}

void TestExchangeFiles::exportEmptyStore()
{
    const QString path = m_f->file(QStringLiteral("empty.xlsx"));
    global::SetNextFileName(path);
    widgets::ExportData();
    // Both conditions are needed. The absence of a dialog is also true before the export has
    // begun, and the file may appear while the dialog is still shown.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path) && !testsupport::ProgressDialog(), 5000);

    const exchange::ForeignBook book = exchange::ReadForeign(path);
    QVERIFY2(book.error.isEmpty(), qPrintable(book.error));
    QCOMPARE(book.sheets, QStringList{"Sheet3"});
    // An empty store still produces a valid workbook with its sheet, but without a header row, in
    // line with ExportRows returning nothing for no records.
    QVERIFY(book.rows.isEmpty());
    const utils::Result<utils::Sheet> ours = utils::ReadFirstSheet(path);
    QVERIFY2(ours.ok(), qPrintable(ours.error));
    QVERIFY(ours.value.rows.isEmpty());
    QCOMPARE(ours.value.columnCount, 0);
}

void TestExchangeFiles::exportCancelled()
{
    seed({"甲"});
    global::SetStatusTextRaw(QStringLiteral("earlier"));
    global::SetNextFileName(QString());
    widgets::ExportData();
    QVERIFY(!QTest::qWaitFor([] { return testsupport::ProgressDialog() || !testsupport::MessageBoxes().isEmpty(); },
                             1000));
    // The export touches the status line only once a path is known, so the earlier text is still
    // there after a cancel.
    QCOMPARE(testsupport::StatusLineText(), QStringLiteral("earlier"));
    QCOMPARE(QDir(m_f->file(QString())).entryList({"*.xlsx"}, QDir::Files), QStringList{});
}

void TestExchangeFiles::exportSaveFails()
{
    seed({"甲", "乙"});
    const QList<model::Persons> before = storeContents();
    global::SetNextFileName(unwritablePath(*m_f, QStringLiteral("out.xlsx")));
    widgets::ExportData();
    QTRY_VERIFY(testsupport::ProgressDialog());
    // The button is destroyed together with its dialog. QPointer turns null at that moment, so the
    // check after the dialog has gone either finds no button or can still read its text.
    QPointer<QPushButton> button =
        testsupport::ProgressDialog()->findChild<QPushButton*>(QStringLiteral("progressDialogButton"));
    // A failure is said as one: an error dialog with the cause, never "导出完成".
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000);
    QVERIFY(!button || button->text() != QStringLiteral("导出完成"));
    const QStringList shown = testsupport::MessageTexts();
    QCOMPARE(shown.size(), 1);
    // Only the start is compared, because the cause that follows the colon comes from the system
    // and differs between platforms.
    QVERIFY2(shown[0].startsWith(QStringLiteral("Error|导出失败：无法在目标文件夹创建临时文件：")), qPrintable(shown[0]));
    const QString status = testsupport::StatusLineText();
    QVERIFY2(!status.isEmpty() && !status.startsWith(QStringLiteral("消息：")), qPrintable(status));
    QVERIFY(samePersons(storeContents(), before));
    QCOMPARE(global::RecordTotal(), qint64(2));
}

// The records cannot be read: the operator is told why in Chinese, SQLite's words after it.
void TestExchangeFiles::exportReadFails_data()
{
    QTest::addColumn<bool>("heldByAnother");  // else the file is no database at all
    QTest::addColumn<QString>("cause");
    QTest::newRow("not a database") << false << QStringLiteral("文件不是有效的数据库（file is not a database）");
    QTest::newRow("another program holds the database")
        << true << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）");
}

void TestExchangeFiles::exportOverFileHeldOpen_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain folder") << QString();
    QTest::newRow("Chinese and a blank in the path") << QStringLiteral("导出 结果");
}

// A spreadsheet program shows an earlier export: it holds the file open without delete
// sharing, so Windows refuses to replace it. The earlier file stays byte for byte and the
// operator reads what to do.
void TestExchangeFiles::exportOverFileHeldOpen()
{
#ifndef Q_OS_WIN
    QSKIP("a POSIX rename replaces a file that others have open; only Windows refuses");
#else
    QFETCH(QString, folder);
    const QString dir = m_f->file(folder.isEmpty() ? QStringLiteral(".") : folder);
    QVERIFY(QDir().mkpath(dir));
    const QString path = QDir(dir).filePath(QStringLiteral("核验结果 1.xlsx"));
    seed({"甲", "乙"});
    global::SetNextFileName(path);
    widgets::ExportData();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path) && !testsupport::ProgressDialog(), 5000);
    testsupport::CloseAllDialogs();
    // The messages of the first export must be gone before the second one starts, because the
    // count of exactly one message below would otherwise include them.
    QTRY_VERIFY(testsupport::MessageTexts().isEmpty());
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray earlierBytes = earlier.readAll();
    earlier.close();

    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    global::SetNextFileName(path);
    widgets::ExportData();
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::MessageTexts().isEmpty() && !testsupport::ProgressDialog(), 10000);
    const QStringList shown = testsupport::MessageTexts();
    // Released before the checks that follow, since a failing check returns from the function at
    // once and would leave the file held.
    CloseHandle(held);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains(utils::FileInUseError(path)), qPrintable(shown[0]));
    QVERIFY(shown[0].contains(QStringLiteral("正被其他程序使用")));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), earlierBytes);
    earlier.close();
    QTRY_VERIFY2(QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty(), "a temporary file was left");
#endif
}

void TestExchangeFiles::exportReadFails()
{
    QFETCH(bool, heldByAnother);
    QFETCH(QString, cause);
    // An earlier export at the same path (the suggested name is the same for every batch).
    seed({"甲", "乙", "丙"});
    const QString path = m_f->file(QStringLiteral("out.xlsx"));
    global::SetNextFileName(path);
    widgets::ExportData();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path) && !testsupport::ProgressDialog(), 5000);
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray earlierBytes = earlier.readAll();
    earlier.close();
    QVERIFY(!earlierBytes.isEmpty());

    // A database file that is not one, or another program's write lock held past the busy
    // wait: every query fails.
    std::unique_ptr<model::Connection> other;
    // The two cases fail at different points: with the lock the database is intact but
    // unreachable, and otherwise the file opens but its content is rejected.
    if (heldByAnother) {
        auto opened = model::Connection::Open(m_f->file(QStringLiteral("upload.db")));
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        other = std::move(opened.value);
        // EXCLUSIVE is needed because the database uses a rollback journal. There a BEGIN
        // IMMEDIATE would still let other connections read, and the export would succeed.
        QCOMPARE(other->exec("BEGIN EXCLUSIVE;"), QString());
    } else {
        // The handles are reset before the file is overwritten, so that the export has to deal
        // with the new content. The 4096 x bytes lack the header that every SQLite database starts
        // with, which gives the error "file is not a database".
        model::ResetHandlesForTests();
        QFile db(m_f->file(QStringLiteral("upload.db")));
        QVERIFY(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
        db.write(QByteArray(4096, 'x'));
        db.close();
    }

    global::SetNextFileName(path);
    widgets::ExportData();
    QTRY_VERIFY(testsupport::ProgressDialog());
    QPointer<QPushButton> button =
        testsupport::ProgressDialog()->findChild<QPushButton*>(QStringLiteral("progressDialogButton"));
    // A query against the locked database gives up only after the busy timeout. The limit allows
    // for two such waits and five seconds for everything else.
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ProgressDialog(), 5000 + 2 * model::Connection::kBusyTimeoutMs);
    // The lock is given up before the comparisons, because any of them may end the test early. In
    // the case without a lock, other is null and there is nothing to roll back.
    if (other)
        QCOMPARE(other->exec("ROLLBACK;"), QString());
    QVERIFY(!button || button->text() != QStringLiteral("导出完成"));
    QCOMPARE(testsupport::StatusLineText(), QStringLiteral("消息：") + cause);
    QCOMPARE(testsupport::MessageTexts(), QStringList{QStringLiteral("Error|导出失败：") + cause});

    // The earlier workbook is exactly as it was.
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), earlierBytes);
    // The pattern with the leading dot and the Hidden flag make leftover temporary files visible
    // to the listing. Only the earlier export may remain.
    QCOMPARE(QDir(m_f->file(QString())).entryList({"*.xlsx", ".*.part"}, QDir::Files | QDir::Hidden),
             QStringList{"out.xlsx"});
}

// A full disk: the operator reads the cause in Chinese, with the file it concerns, and an
// earlier file at the path survives.
void TestExchangeFiles::saveOntoFullDisk_data()
{
    QTest::addColumn<bool>("isExport");
    QTest::newRow("template") << false;
    QTest::newRow("export") << true;
}

void TestExchangeFiles::saveOntoFullDisk()
{
    QFETCH(bool, isExport);
    // The records go into the store before the disk is filled. The database lies in the fixture's
    // folder and the small disk covers only the folder full, so reading the records still works
    // and just the write fails.
    if (isExport)
        seed({"甲", "乙"});
#ifdef Q_OS_WIN
    QSKIP("a full disk is a small tmpfs mounted over the folder, which only Linux has");
#endif
    // A local object, so it is destroyed when the test returns, before cleanup destroys the
    // fixture whose folder holds the mount point.
    const testsupport::SmallDisk disk(m_f->file(QStringLiteral("full")), 256);
    if (!disk.mounted())
        QSKIP("mounting a small tmpfs needs root or a user namespace (tests/support/privatemount.sh)");
    const QString path = m_f->file(QStringLiteral("full/book.xlsx"));
    {
        // The inner scope closes the file, which flushes its seven bytes to the disk. This has to
        // happen before fill takes the remaining space, or the earlier content might never be
        // stored.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
    }
    QVERIFY(disk.fill() > 0);

    global::SetNextFileName(path);
    if (isExport)
        widgets::ExportData();
    else
        QTest::mouseClick(testsupport::TemplateButton(), Qt::LeftButton);
    // The text ends with an opening bracket on purpose: the system's own words follow it, and they
    // are not compared.
    const QString cause = QStringLiteral("无法写入 %1：磁盘空间不足（").arg(QDir::toNativeSeparators(path));
    const QString prefix = isExport ? QStringLiteral("导出失败：") : QStringLiteral("模板保存失败：");
    // The two actions report differently. The export shows one error box with prefix and cause,
    // and puts the cause alone in the status line. The template puts prefix and cause in the
    // status line and shows no box, which the wait of 1500 ms confirms.
    if (isExport) {
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::MessageTexts().isEmpty(), 10000);
        QCOMPARE(testsupport::MessageTexts().size(), 1);
        const QString shown = testsupport::MessageTexts().constFirst();
        QVERIFY2(shown.startsWith(QStringLiteral("Error|") + prefix + cause), qPrintable(shown));
        QVERIFY2(testsupport::StatusLineText().startsWith(cause), qPrintable(testsupport::StatusLineText()));
    } else {
        QVERIFY2(testsupport::StatusLineText().startsWith(prefix + cause), qPrintable(testsupport::StatusLineText()));
        QVERIFY(!QTest::qWaitFor([] { return !testsupport::MessageBoxes().isEmpty(); }, 1500));
    }
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("earlier"));
}

// The macro supplies main with the application object that the widgets need. The .moc include must
// stay after the class, because Q_OBJECT is used in a .cpp file and the generated code refers to
// the class defined above.
QTEST_MAIN(TestExchangeFiles)
#include "tst_files.moc"
