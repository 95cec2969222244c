// Records in flight: marked before their wave is sent, unmarked by the write that stores
// their verdict, listed at start-up and resolved either way; the recovery file of verdicts
// held at quit.
#include "model/database.h"
#include "model/inflight.h"
#include "model/recovery.h"
#include "modelsupport.h"
#include "support/workdir.h"

#include <QFile>
#include <QTest>

namespace {

// n records on a fresh table, ids 1..n.
void fill(int n)
{
    utils::Sheet sheet;
    sheet.rows << QStringList{QStringLiteral("姓名"), QStringLiteral("身份证号")};
    for (int i = 1; i <= n; ++i)
        sheet.rows << QStringList{QStringLiteral("name%1").arg(i), QStringLiteral("id%1").arg(i)};
    sheet.columnCount = 2;
    QVERIFY(model::BatchInsert(sheet).ok());
}

model::Persons withId(qint64 id)
{
    model::Persons p;
    p.Id = id;
    return p;
}

model::Persons record(qint64 id)
{
    for (const model::Persons& p : model::ExportDataList().value)
        if (p.Id == id)
            return p;
    return {};
}

const model::Verdict kAnswer{QStringLiteral("1"), QStringLiteral("一致"), QStringLiteral("job")};
const model::Verdict kFailure{QStringLiteral("处理失败"), QStringLiteral("clinet do 关闭了 ：refused"), QString()};

}  // namespace

Q_DECLARE_METATYPE(model::Delivery)

class TestInFlight : public QObject {
    Q_OBJECT
    std::unique_ptr<testsupport::WorkDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<testsupport::WorkDir>();
        model::InitDatabase();
        fill(6);
    }
    void cleanup()
    {
        model::ResetHandlesForTests();
        m_dir.reset();
    }

    // The verdict's write decides the mark: an answer removes it, a transport failure
    // leaves one of its kind; a record never written stays in flight.
    void verdictWriteDecidesMark_data()
    {
        QTest::addColumn<model::Delivery>("delivery");
        QTest::addColumn<QList<qint64>>("inFlight");
        QTest::addColumn<QList<qint64>>("undelivered");
        QTest::addColumn<QList<qint64>>("uncertain");
        QTest::newRow("answered") << model::Delivery::Answered << QList<qint64>{3} << QList<qint64>{}
                                  << QList<qint64>{};
        QTest::newRow("never sent") << model::Delivery::Undelivered << QList<qint64>{3} << QList<qint64>{1, 2}
                                    << QList<qint64>{};
        QTest::newRow("may have reached") << model::Delivery::Uncertain << QList<qint64>{3} << QList<qint64>{}
                                          << QList<qint64>{1, 2};
    }
    void verdictWriteDecidesMark()
    {
        QFETCH(model::Delivery, delivery);
        QFETCH(QList<qint64>, inFlight);
        QFETCH(QList<qint64>, undelivered);
        QFETCH(QList<qint64>, uncertain);
        QCOMPARE(model::MarkInFlight({1, 2, 3}), QString());
        const model::Verdict verdict = delivery == model::Delivery::Answered ? kAnswer : kFailure;
        QCOMPARE(model::UpdateResult(verdict, withId(1), delivery).value, qint64(1));
        QCOMPARE(model::UpdateResult(verdict, withId(2), delivery).value, qint64(1));
        const auto marked = model::ListMarked();
        QVERIFY2(marked.ok(), qPrintable(marked.error));
        QCOMPARE(marked.value.inFlight, inFlight);
        QCOMPARE(marked.value.undelivered, undelivered);
        QCOMPARE(marked.value.uncertain, uncertain);
        QCOMPARE(record(1).Completed, qint64(1));
        QCOMPARE(record(3).Completed, qint64(0));
    }

    // A write the store refuses changes neither the verdict nor the mark: the answer is
    // held, and the record still reads as in flight if the program dies now.
    void refusedWriteKeepsMark()
    {
        QCOMPARE(model::MarkInFlight({1, 2}), QString());
        auto other = modeltest::RawConnection();
        QCOMPARE(other->exec("BEGIN EXCLUSIVE;"), QString());
        QVERIFY(!model::UpdateResult(kAnswer, withId(1)).ok());  // after the 5 s busy wait
        QCOMPARE(other->exec("ROLLBACK;"), QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));
        QCOMPARE(record(1).Completed, qint64(0));
    }

    // A record still marked from a cut-off run is never sent by a later wave until the
    // operator has answered; its neighbours are not marked either (one transaction).
    void markRefusesUnresolved()
    {
        QCOMPARE(model::MarkInFlight({1, 2}), QString());
        QCOMPARE(model::MarkInFlight({3, 2}), model::StillMarkedError());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));
        QVERIFY(model::ResolveInterrupted(true).ok());
        QCOMPARE(model::MarkInFlight({3, 2}), QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{2, 3}));
    }

    void resolveInterrupted_data()
    {
        QTest::addColumn<bool>("sendAgain");
        QTest::newRow("send again") << true;
        QTest::newRow("keep") << false;
    }
    void resolveInterrupted()
    {
        QFETCH(bool, sendAgain);
        QCOMPARE(model::MarkInFlight({1, 2, 3}), QString());
        QVERIFY(model::UpdateResult(kAnswer, withId(1)).ok());
        const auto resolved = model::ResolveInterrupted(sendAgain);
        QVERIFY2(resolved.ok(), qPrintable(resolved.error));
        QCOMPARE(resolved.value, qint64(2));
        QVERIFY(model::ListMarked().value.isEmpty());
        for (qint64 id : {2, 3}) {
            const model::Persons p = record(id);
            if (sendAgain) {
                QCOMPARE(p.Completed, qint64(0));
                QVERIFY(p.Result.isEmpty() && p.Msg.isEmpty());
            } else {
                QCOMPARE(p.Completed, qint64(1));
                QCOMPARE(p.Result, QStringLiteral("处理失败"));
                QCOMPARE(p.Msg, QString::fromUtf8(model::kUnknownMessage));
            }
        }
        QCOMPARE(record(1).Result, kAnswer.result);  // answered: untouched
        // The waiting records a next run fetches: the answer decides whether 2 and 3 are among them.
        QCOMPARE(model::QueueList(10).value.size(), sendAgain ? 5 : 3);
    }

    // Each group of transport failures is decided on its own.
    void resolveFailedGroups_data()
    {
        QTest::addColumn<bool>("sendAgain");
        QTest::newRow("send the undelivered again") << true;
        QTest::newRow("keep the undelivered") << false;
    }
    void resolveFailedGroups()
    {
        QFETCH(bool, sendAgain);
        QCOMPARE(model::MarkInFlight({1, 2, 3}), QString());
        QVERIFY(model::UpdateResult(kFailure, withId(1), model::Delivery::Undelivered).ok());
        QVERIFY(model::UpdateResult(kFailure, withId(2), model::Delivery::Uncertain).ok());
        QVERIFY(model::UpdateResult(kAnswer, withId(3)).ok());
        const auto resolved = model::ResolveFailed(model::Delivery::Undelivered, sendAgain);
        QVERIFY2(resolved.ok(), qPrintable(resolved.error));
        QCOMPARE(resolved.value, qint64(1));
        const auto marked = model::ListMarked().value;
        QVERIFY(marked.undelivered.isEmpty());
        QCOMPARE(marked.uncertain, QList<qint64>{2});  // the other group is untouched
        const model::Persons p = record(1);
        QCOMPARE(p.Completed, qint64(sendAgain ? 0 : 1));
        QCOMPARE(p.Result, sendAgain ? QString() : kFailure.result);
        QCOMPARE(record(2).Result, kFailure.result);
        QCOMPARE(record(3).Result, kAnswer.result);
        QVERIFY(!model::ResolveFailed(model::Delivery::Answered, true).ok());
    }

    // Clearing the table takes the marks with it: numbering restarts, and an old mark
    // must not speak of a new record.
    void clearTakesMarks()
    {
        QCOMPARE(model::MarkInFlight({1, 2}), QString());
        QVERIFY(model::ClearDatabase().ok());
        fill(3);
        QVERIFY(model::ListMarked().value.isEmpty());
        QCOMPARE(model::MarkInFlight({1, 2}), QString());
    }

    // An older file has no table of marks: listing and storing verdicts make it.
    void olderFileWithoutTable()
    {
        auto conn = modeltest::RawConnection();
        QCOMPARE(conn->exec("DROP TABLE IF EXISTS in_flight;"), QString());
        conn.reset();
        model::ResetHandlesForTests();
        QVERIFY(model::UpdateResult(kAnswer, withId(1)).ok());
        QVERIFY(model::ListMarked().ok());
    }

    // Held verdicts written at quit: owner-only, read back whole, stored only onto the
    // records still waiting in flight, and the file goes with an empty list.
    void recoveryFile()
    {
        QCOMPARE(model::MarkInFlight({1, 2, 3, 4}), QString());
        QVERIFY(model::UpdateResult(kAnswer, withId(3)).ok());  // stored meanwhile
        model::Recovery held;
        held.held = {{1, kAnswer, model::Delivery::Answered},
                     {2, kFailure, model::Delivery::Uncertain},
                     {3, kFailure, model::Delivery::Answered},
                     {5, kAnswer, model::Delivery::Answered}};  // never marked
        held.unsent = {4};  // marked for a next wave that was never sent
        QCOMPARE(model::WriteRecoveryFile(held), QString());
        const QString path = QString::fromLatin1(model::kRecoveryPath);
#ifndef Q_OS_WIN  // no POSIX modes: the file takes the per-user ACL of its folder
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
#endif
        const auto read = model::ReadRecoveryFile();
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.value.held.size(), 4);
        QCOMPARE(read.value.held.at(1).verdict, kFailure);
        QCOMPARE(read.value.held.at(1).delivery, model::Delivery::Uncertain);
        QCOMPARE(read.value.unsent, QList<qint64>{4});

        const auto stored = model::StoreRecovered(read.value);
        QVERIFY2(stored.ok(), qPrintable(stored.error));
        QCOMPARE(stored.value, qint64(2));
        QCOMPARE(record(1).Result, kAnswer.result);
        QCOMPARE(record(2).Result, kFailure.result);
        QCOMPARE(record(3).Result, kAnswer.result);  // not overwritten
        QCOMPARE(record(5).Completed, qint64(0));
        QCOMPARE(record(4).Completed, qint64(0));  // waiting, its mark gone: sent by the next run
        const auto marked = model::ListMarked().value;
        QVERIFY(marked.inFlight.isEmpty());
        QCOMPARE(marked.uncertain, QList<qint64>{2});

        QCOMPARE(model::WriteRecoveryFile({}), QString());
        QVERIFY(!QFile::exists(path));
        QVERIFY(model::ReadRecoveryFile().ok() && model::ReadRecoveryFile().value.isEmpty());
    }

    // Marks an earlier run of this process could not remove go with the next wave's
    // marking, in the same transaction.
    void unsentMarksDroppedByNextWave()
    {
        QCOMPARE(model::MarkInFlight({1, 2}), QString());
        QCOMPARE(model::MarkInFlight({2, 3}), model::StillMarkedError());
        QCOMPARE(model::MarkInFlight({2, 3}, {1, 2}), QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{2, 3}));
    }
};

QTEST_GUILESS_MAIN(TestInFlight)
#include "tst_inflight.moc"
