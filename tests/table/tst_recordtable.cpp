/*
 * Drives the record table in the real main window: fills the store, changes page, page size or
 * interface as a user would, and compares cells, headers, page buttons, label and log lines. The
 * fixture gives a fresh folder and window around each test, so ids start at 1 and the store is
 * empty. Inserting records does not itself update the table; a test follows it with
 * ListTabelRefresh or a control that triggers a refresh. Widgets are looked up by object name at
 * the time of use, which lets the checks follow what the table rebuilds.
 */
#include "tablefixture.h"

#include "global/api.h"
#include "global/params.h"
#include "global/screen.h"
#include "model/database.h"
#include "support/dialogs.h"
#include "support/windowparts.h"
#include "widgets/facade.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"
#include "widgets/select.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <thread>

using namespace tabletest;

class TestRecordTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { Fixture::initOnce(); }
    // QtTest calls init and cleanup around each data row as well, so every row of cellText gets a
    // window of its own.
    void init() { m_f.setUp(); }
    void cleanup() { m_f.tearDown(); }

    void cellText_data();
    void cellText();

    void emptyStore();
    void threePagesAtTen();
    void navigationNearTheEnd();
    void pageBeyondTheLast();
    void buttonsFallWithPages();
    void nameCellShowsId();
    void sixColumnsBlankEarlierCells();
    void failingQueryKeepsTable();
    void refreshFromAnotherThreadIsPosted();

private:
    // The helpers stand outside the private slots, or QtTest would run those without arguments as
    // tests. They use the widgets they find without a null check, so call them only between init
    // and cleanup.
    QStringList pageButtonTexts() const;
    QPushButton* pageButton(const QString& text) const;
    QString pageLabel() const { return m_f.find<QLabel>(QStringLiteral("pageLabel"))->text(); }
    QTableView* view() const { return m_f.find<QTableView>(QStringLiteral("recordView")); }
    // Counts the rows of the page shown, not the records in the store.
    int rows() const { return view()->model()->rowCount(); }
    QString cell(int r, int c) const { return view()->model()->index(r, c).data().toString(); }
    QStringList headerTexts() const;
    // isVisibleTo asks whether the bar would show with the window, so the answer does not depend
    // on the window itself being on screen.
    bool barShown() const { return m_f.find<QWidget>(QStringLiteral("pageBar"))->isVisibleTo(m_f.window()); }
    widgets::Select* sizeSelect() const { return m_f.find<widgets::Select>(QStringLiteral("pageSizeSelect")); }
    void click(const QString& objectName) { QTest::mouseClick(m_f.find<QPushButton>(objectName), Qt::LeftButton); }
    void loadRecords(int n)
    {
        QCOMPARE(Fixture::insertRecords(n), QString());
        widgets::ListTabelRefresh(1, global::PageSize());
    }

    Fixture m_f;
};

QStringList TestRecordTable::pageButtonTexts() const
{
    QStringList texts;
    // Texts come in layout order, which is the order on the bar. Items that are not push buttons,
    // such as spacers, are skipped.
    QLayout* layout = m_f.find<QWidget>(QStringLiteral("pageNumbers"))->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()))
            texts << b->text();
    return texts;
}

// The text must match in full, star included: the current page 10 is found as "*10", not "10".
// Null when there is no such button.
QPushButton* TestRecordTable::pageButton(const QString& text) const
{
    QLayout* layout = m_f.find<QWidget>(QStringLiteral("pageNumbers"))->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget()); b && b->text() == text)
            return b;
    return nullptr;
}

QStringList TestRecordTable::headerTexts() const
{
    QStringList texts;
    // The table has eight fixed header cells, headerCell0 to headerCell7; an interface with fewer
    // columns leaves the last ones empty.
    for (int i = 0; i < 8; ++i)
        texts << m_f.find<QLabel>(QStringLiteral("headerCell%1").arg(i))->text();
    return texts;
}

void TestRecordTable::cellText_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("result");
    QTest::addColumn<qint64>("completed");
    QTest::addColumn<QString>("expected");

    // The name cell puts the record's id in front, here Id 12.
    QTest::newRow("name") << QStringLiteral("姓名") << QString() << 0LL << QStringLiteral("12 = 张三");
    QTest::newRow("result 1") << QStringLiteral("结果") << QStringLiteral("1") << 1LL << QStringLiteral("一致");
    QTest::newRow("result 2") << QStringLiteral("结果") << QStringLiteral("2") << 1LL << QStringLiteral("不一致");
    // Only "1" and "2" are translated; other result texts pass through as they are.
    QTest::newRow("result failure text") << QStringLiteral("结果") << QStringLiteral("处理失败") << 1LL << QStringLiteral("处理失败");
    // The match is exact: "1" with a blank after it is not taken for 1.
    QTest::newRow("result 1 with blank") << QStringLiteral("结果") << QStringLiteral("1 ") << 1LL << QStringLiteral("1 ");
    QTest::newRow("result empty") << QStringLiteral("结果") << QString() << 0LL << QString();
    QTest::newRow("done") << QStringLiteral("状态") << QString() << 1LL << QStringLiteral("已处理");
    QTest::newRow("waiting") << QStringLiteral("状态") << QString() << 0LL << QStringLiteral("未处理");
    // Just the value 1 counts as done; 2 reads as waiting, the same as 0.
    QTest::newRow("odd state") << QStringLiteral("状态") << QString() << 2LL << QStringLiteral("未处理");
    QTest::newRow("idcard") << QStringLiteral("身份证号") << QString() << 0LL << QStringLiteral("110101199001010012");
    QTest::newRow("mobile") << QStringLiteral("手机号") << QString() << 0LL << QStringLiteral("13800000012");
    QTest::newRow("bankcard") << QStringLiteral("银行卡号") << QString() << 0LL << QStringLiteral("6222020000000012");
    QTest::newRow("message") << QStringLiteral("描述") << QString() << 0LL << QStringLiteral("库中无此号");
    QTest::newRow("job id") << QStringLiteral("任务Id") << QString() << 0LL << QStringLiteral("J-12");
    QTest::newRow("unknown column") << QStringLiteral("其他") << QString() << 0LL << QString();
}

void TestRecordTable::cellText()
{
    QFETCH(QString, column);
    QFETCH(QString, result);
    QFETCH(qint64, completed);
    QFETCH(QString, expected);
    // One record serves all rows; only Result and Completed vary, and the column under test picks
    // the field.
    model::Persons p;
    p.Id = 12;
    p.Realname = QStringLiteral("张三");
    p.Idcard = QStringLiteral("110101199001010012");
    p.Mobile = QStringLiteral("13800000012");
    p.Bankcard = QStringLiteral("6222020000000012");
    p.Result = result;
    p.Msg = QStringLiteral("库中无此号");
    p.Completed = completed;
    p.Jobid = QStringLiteral("J-12");
    QCOMPARE(widgets::CellText(column, p), expected);
}

void TestRecordTable::emptyStore()
{
    QVERIFY(!barShown());
    QCOMPARE(rows(), 0);
    // 15 is the page size a fresh settings store starts with.
    QCOMPARE(sizeSelect()->Selected(), QStringLiteral("15"));
    QCOMPARE(global::RecordTotal(), 0LL);
    // Interface 641 is the one selected at the start; it has six columns, so the last two header
    // cells are blank.
    QCOMPARE(headerTexts().mid(0, 6), global::GetApiInfoSlice(k641, QStringLiteral("colums")));
    QCOMPARE(headerTexts().mid(6), (QStringList{QString(), QString()}));
    QVERIFY(testsupport::MessageBoxes().isEmpty());
}

void TestRecordTable::threePagesAtTen()
{
    QCOMPARE(Fixture::insertRecords(23), QString());
    // Dropped here so that the log lines checked below come from the refresh that the size change
    // causes.
    Fixture::clearLog();
    // Choosing a size stores it and reloads the table, so no explicit refresh is needed after the
    // insert.
    sizeSelect()->SetSelected(QStringLiteral("10"));
    QCOMPARE(global::PageSize(), 10LL);
    QCOMPARE(global::RecordTotal(), 23LL);
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("*1"), QStringLiteral("2"), QStringLiteral("3")}));
    // The label reads current page / page count : record count.
    QCOMPARE(pageLabel(), QStringLiteral("1/3 : 23"));
    QVERIFY(barShown());
    QCOMPARE(rows(), 10);
    QCOMPARE(cell(0, 0), QStringLiteral("1 = 名1"));
    QCOMPARE(cell(9, 0), QStringLiteral("10 = 名10"));
    // The line starts with page 1, size 10 and total 23.
    QVERIFY(Fixture::log().contains(QStringLiteral("ListTabelRefresh: 1 10 23 10")));
    QVERIFY(Fixture::log().contains(QStringLiteral("-- 3")));

    // The last page holds the rest.
    QTest::mouseClick(pageButton(QStringLiteral("3")), Qt::LeftButton);
    QCOMPARE(testsupport::CurrentPage(), 3LL);
    // Two full pages take 20 of the 23 records, which leaves 3.
    QCOMPARE(rows(), 3);
    QCOMPARE(cell(2, 0), QStringLiteral("23 = 名23"));
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("*3")}));
    QCOMPARE(pageLabel(), QStringLiteral("3/3 : 23"));
}

void TestRecordTable::navigationNearTheEnd()
{
    QCOMPARE(Fixture::insertRecords(100), QString());
    sizeSelect()->SetSelected(QStringLiteral("10"));
    // Setting the page also refreshes the table.
    testsupport::SetCurrentPage(9);
    // A window centred on 9 would reach 11, so it shifts back to 6 to 10.
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                                             QStringLiteral("*9"), QStringLiteral("10")}));
    QCOMPARE(pageLabel(), QStringLiteral("9/10 : 100"));
    // Page 9 starts after 8 * 10 records, so its first row is id 81.
    QCOMPARE(cell(0, 0), QStringLiteral("81 = 名81"));

    click(QStringLiteral("nextPageButton"));
    QCOMPARE(testsupport::CurrentPage(), 10LL);
    // The click on next moved to page 10; going back to 9 makes the previous page 8.
    testsupport::SetCurrentPage(9);
    click(QStringLiteral("prevPageButton"));
    QCOMPARE(testsupport::CurrentPage(), 8LL);
    QCOMPARE(pageLabel(), QStringLiteral("8/10 : 100"));
    click(QStringLiteral("lastPageButton"));
    QCOMPARE(testsupport::CurrentPage(), 10LL);
    // Row index 9 on page 10 is record 9 * 10 + 10 = 100.
    QCOMPARE(cell(9, 0), QStringLiteral("100 = 名100"));

    // On the last page "下一页", "尾页" and the starred button change nothing: no refresh.
    Fixture::clearLog();
    click(QStringLiteral("nextPageButton"));
    click(QStringLiteral("lastPageButton"));
    QTest::mouseClick(pageButton(QStringLiteral("*10")), Qt::LeftButton);
    // Joined into one text because contains on a list compares whole lines, while this has to find
    // the prefix whatever figures follow it.
    QVERIFY(!Fixture::log().join(QLatin1Char('\n')).contains(QStringLiteral("ListTabelRefresh:")));

    click(QStringLiteral("firstPageButton"));
    QCOMPARE(testsupport::CurrentPage(), 1LL);
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("*1"), QStringLiteral("2"), QStringLiteral("3"),
                                             QStringLiteral("4"), QStringLiteral("5")}));
    // The click on the first-page button did refresh, so its line must go before the next check
    // for none.
    Fixture::clearLog();
    // Already on page 1, so going back must not reload the table.
    click(QStringLiteral("prevPageButton"));
    QVERIFY(!Fixture::log().join(QLatin1Char('\n')).contains(QStringLiteral("ListTabelRefresh:")));
}

void TestRecordTable::pageBeyondTheLast()
{
    QCOMPARE(Fixture::insertRecords(23), QString());
    sizeSelect()->SetSelected(QStringLiteral("10"));
    testsupport::SetCurrentPage(3);
    // A new size keeps the page number: page 3 at 100 a page would start after record 200, and
    // there are only 23.
    sizeSelect()->SetSelected(QStringLiteral("100"));
    QCOMPARE(rows(), 0);
    // The label shows the page asked for, 3, beside the one page there is.
    QCOMPARE(pageLabel(), QStringLiteral("3/1 : 23"));
    // The button has no star because page 1 is not the current page, and that is why the click
    // below still loads it.
    QCOMPARE(pageButtonTexts(), QStringList{QStringLiteral("1")});

    QTest::mouseClick(pageButton(QStringLiteral("1")), Qt::LeftButton);
    QCOMPARE(rows(), 23);
    QCOMPARE(pageButtonTexts(), QStringList{QStringLiteral("*1")});
    QCOMPARE(pageLabel(), QStringLiteral("1/1 : 23"));
}

void TestRecordTable::buttonsFallWithPages()
{
    QCOMPARE(Fixture::insertRecords(100), QString());
    sizeSelect()->SetSelected(QStringLiteral("10"));
    // Ten pages, but the bar shows at most five buttons.
    QCOMPARE(pageButtonTexts().size(), 5);
    sizeSelect()->SetSelected(QStringLiteral("50"));
    // 100 records at 50 a page make 2 pages, so the three buttons left over must be gone from the
    // layout, not just blank.
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("*1"), QStringLiteral("2")}));

    // A clear and a smaller import: the bar hides at no pages and comes back with one button.
    QCOMPARE(model::ClearDatabase().error, QString());
    // Clearing empties the store alone; the table follows with this refresh.
    widgets::ListTabelRefresh(1, 10);
    QVERIFY(!barShown());
    QCOMPARE(rows(), 0);
    QCOMPARE(Fixture::insertRecords(4), QString());
    widgets::ListTabelRefresh(1, 10);
    QVERIFY(barShown());
    QCOMPARE(pageButtonTexts(), QStringList{QStringLiteral("*1")});
    QCOMPARE(pageLabel(), QStringLiteral("1/1 : 4"));
    // Ids begin at 1 again after a clear, so the first new record is not number 101.
    QCOMPARE(cell(0, 0), QStringLiteral("1 = 名1"));
}

void TestRecordTable::nameCellShowsId()
{
    QStringList names;
    // Eleven fillers put 张三 in twelfth place, where the id and the row index differ: id 12, index
    // 11.
    for (int i = 1; i <= 11; ++i)
        names << QStringLiteral("某%1").arg(i);
    names << QStringLiteral("张三");
    QCOMPARE(Fixture::insertRecords(12, {QStringLiteral("姓名"), QStringLiteral("身份证号")}, names), QString());
    widgets::ListTabelRefresh(1, 15);
    // Twelve records fit on one page of 15.
    QCOMPARE(rows(), 12);
    QCOMPARE(cell(11, 0), QStringLiteral("12 = 张三"));
    QCOMPARE(cell(11, 4), QStringLiteral("未处理"));  // 641: 姓名 身份证号 结果 描述 状态 任务Id
    // Eight texts come back although interface 641 has six columns; the unused ones are empty.
    QCOMPARE(testsupport::ListTabelItem(11).size(), 8);
    // Index 12 is one past the last row and gives eight empty texts instead of failing.
    QCOMPARE(testsupport::ListTabelItem(12), QStringList(8, QString()));
}

void TestRecordTable::sixColumnsBlankEarlierCells()
{
    const QStringList four = {QStringLiteral("姓名"), QStringLiteral("身份证号"), QStringLiteral("手机号"),
                              QStringLiteral("银行卡号")};
    // Interface 647 uses all eight columns, so cells 6 and 7 get text that a later switch to six
    // columns could leave behind.
    testsupport::InterfaceSelect()->SetSelected(k647);
    QCOMPARE(headerTexts(), global::GetApiInfoSlice(k647, QStringLiteral("colums")));
    QCOMPARE(Fixture::insertRecords(3, four), QString());
    widgets::ListTabelRefresh(1, 15);
    // The state is column 6 here, but column 4 under interface 641 below.
    QCOMPARE(cell(0, 6), QStringLiteral("未处理"));
    QCOMPARE(cell(0, 3), QStringLiteral("6222020000000001"));

    // Cleared as the clear button does, then switched and filled for a six-column interface.
    QCOMPARE(model::ClearDatabase().error, QString());
    widgets::ListTabelRefresh(1, 10);
    testsupport::InterfaceSelect()->SetSelected(k641);
    // The store is empty at the time of the switch, and the switch raises no box.
    QVERIFY(testsupport::MessageBoxes().isEmpty());
    const QStringList six = global::GetApiInfoSlice(k641, QStringLiteral("colums"));
    // Guards the comparison below, which pads the six names with two blanks to reach eight.
    QCOMPARE(six.size(), 6);
    QCOMPARE(headerTexts(), (six + QStringList{QString(), QString()}));
    // The screen keeps its own copy of the columns and code text, which must change along with the
    // visible headers.
    QCOMPARE(global::CurrentScreen()->tableColumns(), six);
    QCOMPARE(global::CurrentScreen()->codeExp(), global::GetApiInfoStr(k641, QStringLiteral("codeExp")));

    QCOMPARE(Fixture::insertRecords(2), QString());
    widgets::ListTabelRefresh(1, 10);
    QCOMPARE(cell(0, 0), QStringLiteral("1 = 名1"));
    QCOMPARE(cell(0, 4), QStringLiteral("未处理"));
    // Columns 6 and 7 held text under the eight-column interface and must now be empty.
    QCOMPARE(cell(0, 6), QString());
    QCOMPARE(cell(0, 7), QString());
}

void TestRecordTable::failingQueryKeepsTable()
{
    QCOMPARE(Fixture::insertRecords(23), QString());
    sizeSelect()->SetSelected(QStringLiteral("10"));
    QCOMPARE(rows(), 10);

    // The database file turns into a folder: no handle can be opened any more.
    model::ResetHandlesForTests();
    // The handles were reset first, so the next query has to open the database anew; an open
    // handle could go on reading the removed file.
    QVERIFY(QFile::remove(QStringLiteral("upload.db")));
    // Not verified, since the two side files need not exist at this point.
    QFile::remove(QStringLiteral("upload.db-wal"));
    QFile::remove(QStringLiteral("upload.db-shm"));
    QVERIFY(QDir().mkdir(QStringLiteral("upload.db")));

    // Asks for page 2 while page 1 is shown, so a table that moved in spite of the error would be
    // noticed.
    widgets::ListTabelRefresh(2, 10);
    const QStringList boxes = testsupport::MessageTexts();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first().startsWith(QStringLiteral("Error|")));
    // The box text is title and message joined by a bar; "Error|" is 6 characters, so the rest is
    // the message.
    const QString error = boxes.first().mid(6);
    QVERIFY(!error.isEmpty());
    // The status line carries the same message as the box, after its own prefix.
    QCOMPARE(m_f.statusText(), QStringLiteral("消息：") + error);
    // The stored total drops to 0, while the rows, label and buttons checked below stay as the
    // last good refresh left them.
    QCOMPARE(global::RecordTotal(), 0LL);
    QCOMPARE(rows(), 10);
    QCOMPARE(pageLabel(), QStringLiteral("1/3 : 23"));
    QCOMPARE(pageButtonTexts(), (QStringList{QStringLiteral("*1"), QStringLiteral("2"), QStringLiteral("3")}));
}

void TestRecordTable::refreshFromAnotherThreadIsPosted()
{
    QCOMPARE(Fixture::insertRecords(23), QString());
    sizeSelect()->SetSelected(QStringLiteral("10"));
    std::thread worker([] { widgets::ListTabelRefresh(2, 10); });
    // join holds up the GUI thread, so the worker's call must return without waiting for it;
    // otherwise both would hang.
    worker.join();
    // Nothing changed until the GUI thread picked the refresh up.
    QCOMPARE(pageLabel(), QStringLiteral("1/3 : 23"));
    // Runs the event loop until the posted refresh has been carried out or the time is up; a plain
    // QCOMPARE would still see page 1.
    QTRY_COMPARE(pageLabel(), QStringLiteral("2/3 : 23"));
    // Page 2 at 10 a page starts with record 11.
    QCOMPARE(cell(0, 0), QStringLiteral("11 = 名11"));
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestRecordTable)
#include "tst_recordtable.moc"
