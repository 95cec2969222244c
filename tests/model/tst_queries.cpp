// The record queries: paging, waves, counts, verdicts, the sheet import and clearing.
#include "model/database.h"
#include "model/fields.h"
#include "modelsupport.h"
#include "support/logcapture.h"
#include "model/sqlite.h"
#include "support/workdir.h"
#include "utils/log.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Lets a sheet travel through a QVariant, which is how addColumn and QFETCH carry the sheets of
// batchInsertFailsWhole. The macro has to stand outside any namespace and ahead of those uses.
Q_DECLARE_METATYPE(utils::Sheet)

namespace {

// A negative columnCount means the width of the header. Passing a larger number describes a sheet
// that is wider than its header, as when the third header cell is empty: two header cells,
// columnCount 3.
utils::Sheet makeSheet(const QStringList& header, const QList<QStringList>& rows, int columnCount = -1)
{
    utils::Sheet sheet;
    sheet.rows.append(header);
    sheet.rows.append(rows);
    sheet.columnCount = columnCount >= 0 ? columnCount : int(header.size());
    return sheet;
}

using modeltest::NamesSheet;
using modeltest::WithId;

// Keeps the order of the records, so a comparison with range() checks the sort order as well as
// the selection.
QList<qint64> idsOf(const QList<model::Persons>& records)
{
    QList<qint64> ids;
    for (const auto& p : records)
        ids.append(p.Id);
    return ids;
}

// Both ends are included: range(1, 3) gives 1, 2, 3. A last below first gives an empty list.
QList<qint64> range(qint64 first, qint64 last)
{
    QList<qint64> ids;
    for (qint64 i = first; i <= last; ++i)
        ids.append(i);
    return ids;
}

// Lines that start with prefix among the given ones.
qsizetype linesStartingWith(const QStringList& lines, const QString& prefix)
{
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); });
}

// Counts by reading every record back instead of using the store's own count queries, so it stays
// independent of the completed mark. The export's error is not looked at here.
qint64 recordCount()
{
    return model::ExportDataList().value.size();
}

}  // namespace

// Qt Test runs each private slot as a test, with init() before and cleanup() after it, and repeats
// that pair for each row a matching _data slot supplies. No test therefore builds on another, and
// each may expect its first inserted record to get id 1.
class TestQueries : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getDataListPages_data();
    void getDataListPages();
    void queueListGivesLowestWaitingIds();
    void countsFollowTheMarks();
    void updateResult_data();
    void updateResult();
    void updateResultFailsWhileLockedBeyondBusyWait();
    void concurrentUpdatesAreAllStored();
    void failingUpdateAmongConcurrentOnesFailsAlone();
    void lockHeldElsewhereFailsConcurrentUpdates();
    void textsAreStoredUnchanged_data();
    void textsAreStoredUnchanged();
    void batchInsertTakesOnlyCompleteRows();
    void batchInsertFailsWhole_data();
    void batchInsertFailsWhole();
    void batchInsertSplitsLargeSheets();
    void batchInsertSplitsLongTextsByBytes();
    void batchInsertLastChunkFailureInsertsNothing();
    void unreadableRowIsReportedPerOperation();
    void columnTableMatchesTheSchema();
    void clearDatabaseRestartsNumbering();
    void failuresComeBackAsValues_data();
    void failuresComeBackAsValues();

private:
    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<testsupport::LogCapture> m_log;
};

// The working directory comes first so that the database is opened inside it, and the log capture
// is in place before the store does any work. If the table check fails here, Qt Test does not run
// the test body.
void TestQueries::init()
{
    m_dir = std::make_unique<testsupport::WorkDir>();
    m_log = std::make_unique<testsupport::LogCapture>();
    model::InitDatabase();
    QVERIFY(model::CheckTable().value);
}

// Runs after a failed test too, since a failing QVERIFY or QCOMPARE only returns from the test
// function. Teardown goes in the reverse order of init().
void TestQueries::cleanup()
{
    m_log.reset();
    m_dir.reset();
}

// Forty records at 15 a page give two full pages and a third of 10. Page 4 is expected to be an
// empty list, not an error.
void TestQueries::getDataListPages_data()
{
    QTest::addColumn<qint64>("page");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::newRow("page 1") << qint64(1) << range(1, 15);
    QTest::newRow("page 2") << qint64(2) << range(16, 30);
    QTest::newRow("last, short page") << qint64(3) << range(31, 40);
    QTest::newRow("past the end") << qint64(4) << QList<qint64>{};
}

void TestQueries::getDataListPages()
{
    QFETCH(qint64, page);
    QFETCH(QList<qint64>, ids);
    QCOMPARE(model::BatchInsert(NamesSheet(40)).value, qint64(40));

    auto result = model::GetDataList(15, page);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // The total counts all records and not those on the page, so it stays 40 even for the page
    // past the end.
    QCOMPARE(result.value.total, qint64(40));
    QCOMPARE(idsOf(result.value.records), ids);
    // first() must not be called on an empty list, which is what the page past the end returns.
    if (!ids.isEmpty()) {
        const model::Persons& first = result.value.records.first();
        QCOMPARE(first.Realname, QStringLiteral("name%1").arg(ids.first()));
        QCOMPARE(first.Idcard, QStringLiteral("id%1").arg(ids.first()));
    }
}

// A wave is chosen by the waiting mark and ordered by id. The same request is made before and
// after some records are completed to show that finished ones drop out.
void TestQueries::queueListGivesLowestWaitingIds()
{
    QVERIFY(model::BatchInsert(NamesSheet(10)).ok());
    QCOMPARE(idsOf(model::QueueList(5).value), range(1, 5));
    // Record 10 is completed out of turn, so the next wave must skip finished records wherever
    // they lie. Of ten records, 7, 8 and 9 remain, fewer than the five asked for.
    for (qint64 id : {1, 2, 3, 4, 5, 6, 10})
        QCOMPARE(model::UpdateResult({QStringLiteral("1"), QString(), QString()}, WithId(id)).value, qint64(1));

    auto wave = model::QueueList(5);
    QVERIFY(wave.ok());
    QCOMPARE(idsOf(wave.value), (QList<qint64>{7, 8, 9}));
    QCOMPARE(wave.value.at(1).Realname, QStringLiteral("name8"));
    QCOMPARE(wave.value.at(1).Completed, qint64(0));
}

void TestQueries::countsFollowTheMarks()
{
    // Counting an empty table gives zero.
    QCOMPARE(model::CompletedCount().value, qint64(0));
    QCOMPARE(model::UnCompletedCount().value, qint64(0));

    QVERIFY(model::BatchInsert(NamesSheet(10)).ok());
    // A verdict of "2" marks a record as completed just as "1" does. Four of the ten are marked,
    // which leaves six waiting.
    for (qint64 id : {2, 4, 6, 8})
        model::UpdateResult({QStringLiteral("2"), QStringLiteral("不一致"), QStringLiteral("j")}, WithId(id));
    auto completed = model::CompletedCount();
    QVERIFY2(completed.ok(), qPrintable(completed.error));
    QCOMPARE(completed.value, qint64(4));
    auto waiting = model::UnCompletedCount();
    QVERIFY(waiting.ok());
    QCOMPARE(waiting.value, qint64(6));
    // The logged statement is compared as a whole line, down to the spaces around the semicolon,
    // so a change to the query text or to the log format has to be made here too.
    QVERIFY(m_log->lines().contains(
        QStringLiteral("CompletedCount: none SELECT COUNT(*) FROM data_source where completed != 0 ; ")));
}

// Only ids 1 to 20 exist in the test, so 99 stands for a record that went away before its verdict
// arrived.
void TestQueries::updateResult_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<qint64>("changed");
    QTest::newRow("existing record") << qint64(12) << qint64(1);
    QTest::newRow("vanished record") << qint64(99) << qint64(0);
}

void TestQueries::updateResult()
{
    QFETCH(qint64, id);
    QFETCH(qint64, changed);
    QVERIFY(model::BatchInsert(NamesSheet(20)).ok());
    // The snapshot is matched to the later export by index, which relies on both exports returning
    // the records in the same order.
    const QList<model::Persons> before = model::ExportDataList().value;

    // The message is left empty on purpose: the record must count as completed even when the
    // verdict brings no message.
    const model::Verdict verdict{QStringLiteral("1"), QString(), QStringLiteral("JOB-77")};
    const auto stored = model::UpdateResult(verdict, WithId(id));
    QVERIFY2(stored.ok(), qPrintable(stored.error));  // no record to change is no failure
    QCOMPARE(stored.value, changed);

    const QList<model::Persons> after = model::ExportDataList().value;
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < after.size(); ++i) {
        const model::Persons& p = after.at(i);
        if (p.Id == id) {
            QCOMPARE(p.Completed, qint64(1));
            QCOMPARE(p.Result, QStringLiteral("1"));
            QCOMPARE(p.Msg, QString());
            QCOMPARE(p.Jobid, QStringLiteral("JOB-77"));
            QCOMPARE(p.Realname, before.at(i).Realname);
        } else {
            QCOMPARE(p.Completed, qint64(0));
            QCOMPARE(p.Result, QString());
        }
    }
    // The number of changed records is also the expected completed count: 1 for the existing id, 0
    // for the vanished one.
    QCOMPARE(model::CompletedCount().value, changed);
}

// Covers a single writer that meets a foreign lock: it waits out the busy timeout, then returns an
// error and leaves the record in the queue.
void TestQueries::updateResultFailsWhileLockedBeyondBusyWait()
{
    QVERIFY(model::BatchInsert(NamesSheet(3)).ok());
    auto other = modeltest::RawConnection();
    // BEGIN IMMEDIATE takes the write lock at once, while a plain BEGIN would wait for the first
    // write and block nobody here.
    QCOMPARE(other->exec("BEGIN IMMEDIATE;"), QString());

    QElapsedTimer timer;
    timer.start();
    const auto stored = model::UpdateResult({QStringLiteral("1"), QStringLiteral("ok"), QString()}, WithId(2));
    // The lower bound shows that the failure came after the wait and not straight away. The 500 ms
    // of slack allow for a wait that ends slightly early.
    QVERIFY(timer.elapsed() >= model::Connection::kBusyTimeoutMs - 500);  // it did wait
    QCOMPARE(other->exec("ROLLBACK;"), QString());

    QCOMPARE(stored.error, QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）"));
    QCOMPARE(stored.value, qint64(0));
    QCOMPARE(idsOf(model::QueueList(5).value), range(1, 3));  // still waiting
}

void TestQueries::concurrentUpdatesAreAllStored()
{
    constexpr int kWorkers = 20;
    // Creates 45 records: the two waves cover ids 1 to 40, and the last five show that no update
    // strays onto a record nobody asked for.
    QVERIFY(model::BatchInsert(NamesSheet(2 * kWorkers + 5)).ok());
    // Two waves of a full run's width, each worker with its own record and verdict.
    for (int wave = 0; wave < 2; ++wave) {
        // Starts each slot at -1, a value no update returns here, so a worker that stored nothing
        // would show. The vector has its full size before the threads start and each thread writes
        // only its own element, so no lock is needed.
        std::vector<utils::Result<qint64>> changed(kWorkers, {-1, {}});
        std::vector<std::thread> workers;
        for (int i = 0; i < kWorkers; ++i) {
            workers.emplace_back([&changed, i, wave] {
                // Gives every worker of both waves its own record: in wave 1, worker 0 gets 1 * 20
                // + 0 + 1 = 21.
                const qint64 id = wave * kWorkers + i + 1;
                changed[i] = model::UpdateResult({QStringLiteral("r%1").arg(id), QStringLiteral("m%1").arg(id),
                                                  QStringLiteral("j%1").arg(id)},
                                                 WithId(id));
            });
        }
        // All threads are joined before anything is checked. A failing check returns from the
        // function, and destroying a thread that is still joinable ends the whole program.
        for (auto& w : workers)
            w.join();
        for (int i = 0; i < kWorkers; ++i) {
            QVERIFY2(changed[i].ok(), qPrintable(changed[i].error));
            QCOMPARE(changed[i].value, qint64(1));
        }
    }

    const QList<model::Persons> all = model::ExportDataList().value;
    QCOMPARE(all.size(), 2 * kWorkers + 5);
    for (const model::Persons& p : all) {
        if (p.Id <= 2 * kWorkers) {
            QCOMPARE(p.Completed, qint64(1));
            QCOMPARE(p.Result, QStringLiteral("r%1").arg(p.Id));
            QCOMPARE(p.Msg, QStringLiteral("m%1").arg(p.Id));
            QCOMPARE(p.Jobid, QStringLiteral("j%1").arg(p.Id));
        } else {
            QCOMPARE(p.Completed, qint64(0));
        }
    }
    // Committed, not left in an open transaction: a connection of its own sees them too.
    auto other = modeltest::RawConnection();
    model::Statement count(*other, QByteArrayLiteral("select count(*) from data_source where completed = 1;"));
    QCOMPARE(count.step(), model::Statement::Step::Row);
    QCOMPARE(count.columnInt64(0), qint64(2 * kWorkers));
}

// Writers that queue up are committed together, yet one refused write must not take the others
// down with it. The test builds such a group on purpose and checks the outcome of each member.
void TestQueries::failingUpdateAmongConcurrentOnesFailsAlone()
{
    QVERIFY(model::BatchInsert(NamesSheet(8)).ok());
    constexpr int kWorkers = 6;
    // Id 4 lies in the middle of the six writers, so there are good writes on both sides of it.
    // RAISE(ABORT) undoes only the refused statement and keeps the surrounding transaction open,
    // which lets the rest be committed.
    constexpr qint64 kBadId = 4;
    auto other = modeltest::RawConnection();
    // The store refuses the write of one record only, as a constraint would.
    QCOMPARE(other->exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON data_source WHEN NEW.id = %1 "
                                        "BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                             .arg(kBadId)
                             .toUtf8()
                             .constData()),
             QString());
    // Another connection holds the write lock while the writers queue up, so that they
    // are committed together once it lets go.
    QCOMPARE(other->exec("BEGIN IMMEDIATE;"), QString());

    std::vector<utils::Result<qint64>> changed(kWorkers, {-1, {}});
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&changed, i] {
            const qint64 id = i + 1;
            changed[i] = model::UpdateResult(
                {QStringLiteral("1"), QStringLiteral("m%1").arg(id), QStringLiteral("j%1").arg(id)}, WithId(id));
        });
        // Waiting for the first statement to appear in the log fixes who is at the head. Without
        // this pause any of the six threads could get there first.
        if (i == 0) {
            // The first writer is the one stuck on the lock; the others queue behind it.
            QVERIFY(QTest::qWaitFor([this] { return linesStartingWith(m_log->lines(), QStringLiteral("update data_source")) == 1; }));
        }
    }
    // The outcome is only stored here and checked after the rollback and the joins. Returning at
    // this point would leave the lock held and destroy running threads.
    const bool queued = QTest::qWaitFor(
        [this] { return linesStartingWith(m_log->lines(), QStringLiteral("update data_source")) == kWorkers; });
    // Releasing the lock only now, when all six statements have been logged, is what makes the
    // writers pile up into one group.
    QCOMPARE(other->exec("ROLLBACK;"), QString());
    for (auto& w : workers)
        w.join();
    QVERIFY(queued);

    for (int i = 0; i < kWorkers; ++i) {
        // Each caller gets the outcome of its own record: worker 3 writes id 4 and sees the
        // refusal with value 0, the others see no error and one changed record.
        QCOMPARE(changed[i].error, i + 1 == kBadId ? QStringLiteral("refused") : QString());
        QCOMPARE(changed[i].value, i + 1 == kBadId ? qint64(0) : qint64(1));
    }
    // Logged once, by the store.
    QCOMPARE(m_log->lines().filter(QStringLiteral("refused")), QStringList{QStringLiteral("UpdateResult: refused")});

    // Record 4 is still waiting because its write was refused, 7 and 8 because no worker was given
    // them.
    QCOMPARE(idsOf(model::QueueList(10).value), (QList<qint64>{kBadId, 7, 8}));
    for (const model::Persons& p : model::ExportDataList().value) {
        if (p.Id <= kWorkers && p.Id != kBadId) {
            QCOMPARE(p.Msg, QStringLiteral("m%1").arg(p.Id));
            QCOMPARE(p.Jobid, QStringLiteral("j%1").arg(p.Id));
        } else {
            QCOMPARE(p.Msg, QString());  // the failed write left nothing behind
        }
    }
}

void TestQueries::lockHeldElsewhereFailsConcurrentUpdates()
{
    QVERIFY(model::BatchInsert(NamesSheet(6)).ok());
    auto other = modeltest::RawConnection();
    QCOMPARE(other->exec("BEGIN IMMEDIATE;"), QString());

    constexpr int kWorkers = 5;
    std::vector<utils::Result<qint64>> changed(kWorkers, {-1, {}});
    std::vector<std::thread> workers;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kWorkers; ++i) {
        workers.emplace_back([&changed, i] {
            changed[i] = model::UpdateResult({QStringLiteral("1"), QStringLiteral("ok"), QString()}, WithId(i + 1));
        });
    }
    // The lock is held until every writer has returned, so none of them can succeed late and blur
    // the result.
    for (auto& w : workers)
        w.join();
    // Read right after the joins, so it covers the slowest writer. With a timeout of 5 s, one wait
    // for the first writer and one shared by the rest come to about 10 s, below the limit of 15 s
    // checked further down.
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(other->exec("ROLLBACK;"), QString());

    for (int i = 0; i < kWorkers; ++i) {
        QCOMPARE(changed[i].error, QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）"));
        QCOMPARE(changed[i].value, qint64(0));
    }
    // Each failure logged once.
    QCOMPARE(linesStartingWith(m_log->lines(), QStringLiteral("UpdateResult: 数据库正被其他程序或操作占用，请稍后再试（database is locked）")), qsizetype(kWorkers));
    QCOMPARE(idsOf(model::QueueList(10).value), range(1, 6));  // all still waiting
    // Writers that queued while one waited share the next wait instead of each taking its
    // own turn of the busy timeout (five turns would be 25 s).
    QVERIFY2(elapsed < 3 * model::Connection::kBusyTimeoutMs, qPrintable(QString::number(elapsed)));
}

// Each text would be damaged, or would damage the table, if values were pasted into the SQL
// instead of being bound to parameters.
void TestQueries::textsAreStoredUnchanged_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("apostrophe") << QStringLiteral("O'Brien");
    QTest::newRow("statement in a cell") << QStringLiteral("'; DROP TABLE data_source; --");
    QTest::newRow("chinese") << QStringLiteral("张三");
    // SQLite does not enforce the length in a column's declared type, so all 100 characters must
    // come back.
    QTest::newRow("longer than declared") << QString(100, QChar(0x674E));
    // Question marks are also SQL's placeholders; inside a value they must stay plain text.
    QTest::newRow("question marks") << QStringLiteral("?, ?); --");
}

void TestQueries::textsAreStoredUnchanged()
{
    QFETCH(QString, text);
    auto inserted = model::BatchInsert(makeSheet({QStringLiteral("姓名"), QStringLiteral("身份证号")},
                                                 {{text, QStringLiteral("110101199003077777")}}));
    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    // Sends the same text down the second write path, so both the import and the verdict update
    // are covered.
    QCOMPARE(model::UpdateResult({text, text, text}, WithId(1)).value, qint64(1));

    // Makes sure the table is still there, which matters most for the row whose text contains a
    // DROP TABLE statement.
    QVERIFY(model::CheckTable().value);
    const QList<model::Persons> all = model::ExportDataList().value;
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().Realname, text);
    QCOMPARE(all.first().Idcard, QStringLiteral("110101199003077777"));
    QCOMPARE(all.first().Result, text);
    QCOMPARE(all.first().Msg, text);
    QCOMPARE(all.first().Jobid, text);
}

// Incomplete rows are skipped without failing the import: only the first of the four has both a
// name and an id card.
void TestQueries::batchInsertTakesOnlyCompleteRows()
{
    // The reader drops trailing empty cells, so a missing id card shows up as a short row.
    const utils::Sheet sheet = makeSheet({QStringLiteral("姓名"), QStringLiteral("身份证号")},
                                         {{QStringLiteral("张三"), QStringLiteral("110101199003077777")},
                                          {QStringLiteral("李四")},
                                          {QString(), QStringLiteral("110101199003078888")},
                                          {}});
    QList<double> progress;
    auto inserted = model::BatchInsert(sheet, [&](double v) { progress.append(v); });
    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    QCOMPARE(inserted.value, qint64(1));
    // The sheet has five rows with its header, and progress is expected in five even steps up to
    // 1.0 although only one record is stored.
    QCOMPARE(progress, (QList<double>{0.2, 0.4, 0.6, 0.8, 1.0}));

    const QList<model::Persons> all = model::ExportDataList().value;
    QCOMPARE(all.size(), 1);
    const model::Persons& p = all.first();
    QCOMPARE(p.Id, qint64(1));
    QCOMPARE(p.Realname, QStringLiteral("张三"));
    QCOMPARE(p.Idcard, QStringLiteral("110101199003077777"));
    // Columns the sheet does not have read back as empty strings.
    QCOMPARE(p.Mobile, QString());
    QCOMPARE(p.Bankcard, QString());
    QCOMPARE(p.Result, QString());
    QCOMPARE(p.Msg, QString());
    QCOMPARE(p.Jobid, QString());
    QCOMPARE(p.Completed, qint64(0));
}

// Each sheet here must be refused as a whole, unlike the incomplete rows above, which are merely
// skipped.
void TestQueries::batchInsertFailsWhole_data()
{
    const QString name = QStringLiteral("姓名");
    const QString card = QStringLiteral("身份证号");
    const QStringList row{QStringLiteral("王五"), QStringLiteral("110101199003079999")};
    QTest::addColumn<utils::Sheet>("sheet");
    QTest::newRow("unknown header") << makeSheet({name, card, QStringLiteral("备注")}, {row + QStringList{QStringLiteral("x")}});
    // The sheet is declared three columns wide with only two header cells, so the third value in
    // the row belongs to no known column.
    QTest::newRow("empty third header cell")
        << makeSheet({name, card}, {row + QStringList{QStringLiteral("x")}}, 3);
    QTest::newRow("header only") << makeSheet({name, card}, {});
    QTest::newRow("no rows") << utils::Sheet{};
    // The first row is fine and the second one is too wide, so this also shows that the good row
    // is not kept.
    QTest::newRow("row wider than header") << makeSheet({name, card}, {row, row + QStringList{QStringLiteral("x")}});
    // The verdict's columns have headers too, but a workbook never fills them.
    QTest::newRow("verdict header") << makeSheet({name, card, QStringLiteral("结果")}, {row + QStringList{QStringLiteral("1")}});
}

void TestQueries::batchInsertFailsWhole()
{
    QFETCH(utils::Sheet, sheet);
    // Two records are stored beforehand, so the final count shows that a refused sheet neither
    // adds records nor removes existing ones.
    QVERIFY(model::BatchInsert(NamesSheet(2)).ok());

    auto inserted = model::BatchInsert(sheet);
    QVERIFY(!inserted.ok());
    QCOMPARE(inserted.value, qint64(0));
    QCOMPARE(recordCount(), qint64(2));
}

void TestQueries::batchInsertSplitsLargeSheets()
{
    // Enough rows of four values for three statements at this build's parameter limit.
    const int perStatement = modeltest::RawConnection()->variableLimit() / 4;
    // Two full statements and 100 rows for a third. With a parameter limit of 32766, for example,
    // a statement takes 8191 rows and n is 16482.
    const int n = 2 * perStatement + 100;
    const QStringList header{QStringLiteral("姓名"), QStringLiteral("身份证号"), QStringLiteral("手机号"),
                             QStringLiteral("银行卡号")};
    QList<QStringList> rows;
    rows.reserve(n);
    for (int i = 1; i <= n; ++i)
        rows.append({QStringLiteral("n%1").arg(i), QStringLiteral("c%1").arg(i), QStringLiteral("m%1").arg(i),
                     QStringLiteral("b%1").arg(i)});
    auto inserted = model::BatchInsert(makeSheet(header, rows));
    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    QCOMPARE(inserted.value, qint64(n));

    const QList<model::Persons> all = model::ExportDataList().value;
    QCOMPARE(all.size(), n);
    // These indexes sit at the seams: the first row, the last row of statement one, the first rows
    // of statements two and three, and the last row of all. A row lost, doubled or shifted at a
    // split would show up here.
    for (int i : {0, perStatement - 1, perStatement, 2 * perStatement, n - 1}) {
        const model::Persons& p = all.at(i);
        QCOMPARE(p.Id, qint64(i + 1));
        QCOMPARE(p.Realname, QStringLiteral("n%1").arg(i + 1));
        QCOMPARE(p.Mobile, QStringLiteral("m%1").arg(i + 1));
        QCOMPARE(p.Bankcard, QStringLiteral("b%1").arg(i + 1));
    }
}

void TestQueries::batchInsertSplitsLongTextsByBytes()
{
    // Cells at the spreadsheet limit (32,767 characters, three UTF-8 bytes each) over more
    // rows than one statement's byte budget holds: the texts must come back whole, each
    // non-ASCII and surrogate-pair character intact, from however many statements it took.
    const int n = 400;
    QList<QStringList> rows;
    for (int i = 1; i <= n; ++i) {
        // The row number in front makes every name different, so a mix-up between rows would be
        // noticed.
        QString name = QStringLiteral("%1:").arg(i);
        // Fills the cell to exactly 32767 UTF-16 units, keeping two for the emoji. For row 1 that
        // is 2 + 32763 + 2, or 98295 bytes in UTF-8; 400 such rows come to about 39 million bytes.
        name += QString(32767 - name.size() - 2, u'中');
        name += QStringLiteral("\U0001F600");  // one character, two UTF-16 units, four bytes
        rows.append({name, QStringLiteral("c%1").arg(i)});
    }
    auto inserted = model::BatchInsert(makeSheet({QStringLiteral("姓名"), QStringLiteral("身份证号")}, rows));
    QVERIFY2(inserted.ok(), qPrintable(inserted.error));
    QCOMPARE(inserted.value, qint64(n));
    const QList<model::Persons> all = model::ExportDataList().value;
    QCOMPARE(all.size(), n);
    for (int i : {0, 1, n / 2, n - 1}) {
        QCOMPARE(all.at(i).Realname, rows.at(i).at(0));
        QCOMPARE(all.at(i).Idcard, rows.at(i).at(1));
    }
}

void TestQueries::batchInsertLastChunkFailureInsertsNothing()
{
    // Three statements' worth of rows; only the last row, in the last statement, is wrong.
    const int perStatement = modeltest::RawConnection()->variableLimit() / 2;
    // The statement size above is the parameter limit divided by two because these rows hold two
    // values each. Two full statements plus 100 rows put the last row into the third.
    utils::Sheet sheet = NamesSheet(2 * perStatement + 100);
    // The extra cell makes this row wider than the header, which is enough to refuse the sheet.
    sheet.rows.last().append(QStringLiteral("extra"));
    auto inserted = model::BatchInsert(sheet);
    QVERIFY(!inserted.ok());
    QCOMPARE(inserted.value, qint64(0));
    // Zero records means that nothing from the earlier, faultless rows has stayed in the table
    // either.
    QCOMPARE(recordCount(), qint64(0));
    QCOMPARE(model::UnCompletedCount().value, qint64(0));
}

void TestQueries::unreadableRowIsReportedPerOperation()
{
    QVERIFY(model::BatchInsert(NamesSheet(2)).ok());
    // A mark that is no integer cannot be read into Completed.
    QCOMPARE(modeltest::RawConnection()->exec("update data_source set completed = 'x', jobid = 'j' where id = 2;"), QString());

    // Paging fails as a whole: one bad record empties the page, and even the total is zero
    // although two records exist.
    auto page = model::GetDataList(15, 1);
    QVERIFY(!page.ok());
    QVERIFY(page.value.records.isEmpty());
    QCOMPARE(page.value.total, qint64(0));

    // The export is lenient where paging is strict: it reports success and keeps the damaged
    // record with the columns read before the bad one.
    auto all = model::ExportDataList();
    QVERIFY(all.ok());
    QCOMPARE(all.value.size(), 2);
    QCOMPARE(all.value.at(1).Id, qint64(2));
    QCOMPARE(all.value.at(1).Realname, QStringLiteral("name2"));
    QCOMPARE(all.value.at(1).Jobid, QString());  // read stops at the bad column
}

// Rows are read by position: the column table must follow the created table exactly, and
// hold each value in a member of the column's type.
void TestQueries::columnTableMatchesTheSchema()
{
    auto conn = modeltest::RawConnection();
    // Ordering by cid gives the columns in their position in the table, the same order in which
    // rows are read.
    model::Statement st(*conn, "select name, type from pragma_table_info('data_source') order by cid;");
    QVERIFY2(st.ok(), qPrintable(st.error()));
    QStringList names, types;
    while (st.step() == model::Statement::Step::Row) {
        names << st.columnText(0);
        types << st.columnText(1);
    }
    const auto columns = model::RecordColumns();
    // Comparing the sizes first keeps the loop from indexing past the end of the column table.
    QCOMPARE(names.size(), qsizetype(columns.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const model::RecordColumn& c = columns[size_t(i)];
        QCOMPARE(names.at(i), QString(c.column));
        // Exactly one of the two must be set, so each column has a single destination of a single
        // type.
        QVERIFY2(bool(c.integer) != bool(c.text), qPrintable(names.at(i)));
        QCOMPARE(bool(c.integer), types.at(i).startsWith(QStringLiteral("integer"), Qt::CaseInsensitive));
        // Compares addresses, not contents: the lookup by id must return this very entry, so an id
        // listed in the wrong place is caught.
        QCOMPARE(&model::ColumnOf(c.id), &c);
    }

    // A record read back lands member by member where the table says.
    QVERIFY(model::BatchInsert(NamesSheet(1)).ok());
    QCOMPARE(model::UpdateResult({QStringLiteral("r"), QStringLiteral("m"), QStringLiteral("j")}, WithId(1)).value, qint64(1));
    // value(0) returns a default record when the list is empty, so a failed export ends in a
    // failed comparison and not in an invalid access.
    const model::Persons p = model::ExportDataList().value.value(0);
    QCOMPARE(p.Id, qint64(1));
    QCOMPARE(p.Realname, QStringLiteral("name1"));
    QCOMPARE(p.Idcard, QStringLiteral("id1"));
    QCOMPARE(p.Result, QStringLiteral("r"));
    QCOMPARE(p.Msg, QStringLiteral("m"));
    QCOMPARE(p.Completed, qint64(1));
    QCOMPARE(p.Jobid, QStringLiteral("j"));
}

void TestQueries::clearDatabaseRestartsNumbering()
{
    QVERIFY(model::BatchInsert(NamesSheet(5)).ok());
    model::UpdateResult({QStringLiteral("1"), QString(), QString()}, WithId(3));

    const auto cleared = model::ClearDatabase();
    QVERIFY2(cleared.ok(), qPrintable(cleared.error));
    // The result is the number of records removed, the completed one included.
    QCOMPARE(cleared.value, qint64(5));
    QCOMPARE(recordCount(), qint64(0));
    QCOMPARE(model::CompletedCount().value, qint64(0));
    QCOMPARE(model::UnCompletedCount().value, qint64(0));

    QVERIFY(model::BatchInsert(NamesSheet(1)).ok());
    // The first record after clearing gets id 1 again; if the numbering had carried on, it would
    // be 6.
    QCOMPARE(idsOf(model::ExportDataList().value), QList<qint64>{1});
}

void TestQueries::failuresComeBackAsValues_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("CompletedCount") << QStringLiteral("CompletedCount");
    QTest::newRow("UpdateResult") << QStringLiteral("UpdateResult");
    QTest::newRow("ClearDatabase") << QStringLiteral("ClearDatabase");
}

// The table is gone: each operation returns the driver's error with a zero value (never a
// count that reads as real), and the store writes the failure once.
void TestQueries::failuresComeBackAsValues()
{
    QFETCH(QString, operation);
    QVERIFY(model::BatchInsert(NamesSheet(3)).ok());
    // With one record marked, the true completed count is 1, so a zero from CompletedCount cannot
    // be mistaken for a real count.
    model::UpdateResult({QStringLiteral("1"), QString(), QString()}, WithId(1));
    // Renaming the table through a second connection makes the store's next statement fail while
    // its own connection stays open.
    QCOMPARE(modeltest::RawConnection()->exec("ALTER TABLE data_source RENAME TO moved;"), QString());
    // Drops the lines written during the setup, so the count at the end covers only the operation
    // under test.
    m_log->clear();

    utils::Result<qint64> got;
    // The operation is picked by its row's text, and anything unknown falls through to
    // ClearDatabase. A new row therefore needs a branch of its own.
    if (operation == QLatin1String("CompletedCount"))
        got = model::CompletedCount();
    else if (operation == QLatin1String("UpdateResult"))
        got = model::UpdateResult({QStringLiteral("1"), QStringLiteral("ok"), QStringLiteral("j")}, WithId(2));
    else
        got = model::ClearDatabase();

    const QString error = QStringLiteral("no such table: data_source");
    QCOMPARE(got.error, error);
    QCOMPARE(got.value, qint64(0));
    QCOMPARE(m_log->lines().filter(error).size(), 1);
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestQueries)
#include "tst_queries.moc"
