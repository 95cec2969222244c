/*
 * Checks the page arithmetic of PaginatorFunc: page count, clamped current page, the window of up
 * to five page numbers, and the previous and next page. A table of worked rows fixes exact
 * results, a sweep over small tables checks the rules that hold for any input, and a last test
 * checks the logged line. No widgets are involved.
 */
#include "global/paginater.h"
#include "support/logcapture.h"

#include <QtTest>

class TestPaginator : public QObject {
    Q_OBJECT
    testsupport::LogCapture m_log;

private slots:

    // QtTest pairs the two by name: figures runs once for each row that figures_data adds.
    void figures_data();
    void figures();
    void windowInvariants();
    void logsClampedPage();
};

using Pages = QList<qint64>;

void TestPaginator::figures_data()
{
    // The rows write numbers as LL because QtTest insists that a value has exactly its column's
    // type; a plain int would stop the run.
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("page");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<Pages>("pages");
    QTest::addColumn<qint64>("prev");
    QTest::addColumn<qint64>("next");

    // The worked values of the page bar, at 10 a page.
    QTest::newRow("no records") << 0LL << 10LL << 1LL << 0LL << 1LL << Pages{} << 1LL << 0LL;
    // The previous page stops at 1 and the next page at the page count, so on a single page both
    // are 1.
    QTest::newRow("7 records") << 7LL << 10LL << 1LL << 1LL << 1LL << Pages{1} << 1LL << 1LL;
    // 23 records at 10 a page make 3 pages, so page 5 becomes 3 and the next page stays 3.
    QTest::newRow("23, page 5 past the end") << 23LL << 10LL << 5LL << 3LL << 3LL << Pages{1, 2, 3} << 2LL << 3LL;
    // The window is the current page with two on either side: page 3 gives 1 to 5, page 4 gives 2
    // to 6.
    QTest::newRow("100, page 3") << 100LL << 10LL << 3LL << 10LL << 3LL << Pages{1, 2, 3, 4, 5} << 2LL << 4LL;
    QTest::newRow("100, page 4") << 100LL << 10LL << 4LL << 10LL << 4LL << Pages{2, 3, 4, 5, 6} << 3LL << 5LL;
    QTest::newRow("100, page 7") << 100LL << 10LL << 7LL << 10LL << 7LL << Pages{5, 6, 7, 8, 9} << 6LL << 8LL;
    // Centred on 9 the window would be 7 to 11; it moves back by one to end at page 10 and keeps
    // its five numbers.
    QTest::newRow("100, page 9") << 100LL << 10LL << 9LL << 10LL << 9LL << Pages{6, 7, 8, 9, 10} << 8LL << 10LL;
    QTest::newRow("100, page 10") << 100LL << 10LL << 10LL << 10LL << 10LL << Pages{6, 7, 8, 9, 10} << 9LL << 10LL;
    QTest::newRow("60, page 4") << 60LL << 10LL << 4LL << 6LL << 4LL << Pages{2, 3, 4, 5, 6} << 3LL << 5LL;
    // With 5 pages the window 2 to 6 does not fit, so it becomes 1 to 5; with 6 pages, in the row
    // above, it just fits.
    QTest::newRow("50, page 4") << 50LL << 10LL << 4LL << 5LL << 4LL << Pages{1, 2, 3, 4, 5} << 3LL << 5LL;

    // Clamping at both ends.
    QTest::newRow("page 0") << 23LL << 10LL << 0LL << 3LL << 1LL << Pages{1, 2, 3} << 1LL << 2LL;
    QTest::newRow("negative page") << 23LL << 10LL << -4LL << 3LL << 1LL << Pages{1, 2, 3} << 1LL << 2LL;
    QTest::newRow("beyond the last of many") << 100LL << 10LL << 99LL << 10LL << 10LL << Pages{6, 7, 8, 9, 10} << 9LL << 10LL;
    // With no pages the current page is still 1, while the next page is capped at the count, 0.
    QTest::newRow("no records, page 3") << 0LL << 10LL << 3LL << 0LL << 1LL << Pages{} << 1LL << 0LL;

    // Rounding of the page count.
    QTest::newRow("21 records") << 21LL << 10LL << 1LL << 3LL << 1LL << Pages{1, 2, 3} << 1LL << 2LL;
    // An exact multiple adds no extra page: 20 / 10 is 2, whereas 21 records need 3.
    QTest::newRow("20 records") << 20LL << 10LL << 2LL << 2LL << 2LL << Pages{1, 2} << 1LL << 2LL;
    QTest::newRow("23 at 100") << 23LL << 100LL << 3LL << 1LL << 1LL << Pages{1} << 1LL << 1LL;

    // The window one before the end.
    QTest::newRow("100, page 5") << 100LL << 10LL << 5LL << 10LL << 5LL << Pages{3, 4, 5, 6, 7} << 4LL << 6LL;
    QTest::newRow("6 pages, page 5") << 60LL << 10LL << 5LL << 6LL << 5LL << Pages{2, 3, 4, 5, 6} << 4LL << 6LL;
}

void TestPaginator::figures()
{
    QFETCH(qint64, count);
    QFETCH(qint64, size);
    QFETCH(qint64, page);
    QFETCH(qint64, total);
    QFETCH(qint64, current);
    QFETCH(Pages, pages);
    QFETCH(qint64, prev);
    QFETCH(qint64, next);

    // The arguments go page, size, count, not in the order of the columns.
    const global::Page p = global::PaginatorFunc(page, size, count);
    QCOMPARE(p.Totalpages, total);
    QCOMPARE(p.Currpage, current);
    QCOMPARE(p.Pages, pages);
    // Perpage holds the number of the previous page, not a page size.
    QCOMPARE(p.Perpage, prev);
    QCOMPARE(p.Nextpage, next);
    QCOMPARE(p.Firstpage, 0LL);
    QCOMPARE(p.Lastpage, 0LL);
}

// Every page of every small table: the window holds min(5, t) consecutive numbers inside
// [1, t], and contains the current page.
void TestPaginator::windowInvariants()
{
    for (qint64 count = 0; count <= 130; ++count) {
        for (qint64 size : {10LL, 15LL, 20LL}) {
            // Pages -1 and 0 lie below the range, and 12 lies past the end of many of these
            // tables, so clamping is covered at both ends.
            for (qint64 page = -1; page <= 12; ++page) {
                const global::Page p = global::PaginatorFunc(page, size, count);
                const qint64 t = p.Totalpages;
                // Names the failing case, as one test function runs the whole sweep and stops at
                // the first failure.
                const QByteArray where = QByteArray::number(count) + " records, size " + QByteArray::number(size) +
                                         ", page " + QByteArray::number(page);
                QVERIFY2(p.Pages.size() == qMin<qint64>(5, t), where);
                for (int i = 0; i < p.Pages.size(); ++i) {
                    QVERIFY2(p.Pages.at(i) >= 1 && p.Pages.at(i) <= t, where);
                    if (i > 0)
                        QVERIFY2(p.Pages.at(i) == p.Pages.at(i - 1) + 1, where);
                }
                // With no records the current page is 1 but the window is empty, so there is
                // nothing to contain.
                if (t >= 1)
                    QVERIFY2(p.Pages.contains(p.Currpage), where);
            }
        }
    }
}

void TestPaginator::logsClampedPage()
{
    // m_log is shared by the test functions of this object, so lines from earlier calls have to go
    // first.
    m_log.clear();
    global::PaginatorFunc(7, 10, 23);
    // The line carries the page after clamping, 3, not the 7 asked for, and it is the only one
    // logged.
    QCOMPARE(m_log.lines(), QStringList{QStringLiteral("当前页面 3")});
}

QTEST_GUILESS_MAIN(TestPaginator)
#include "tst_paginator.moc"
