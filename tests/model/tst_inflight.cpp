// Records in flight: marked before their wave is sent, unmarked by the write that stores
// their verdict, listed at start-up and resolved either way; the recovery file of verdicts
// held at quit.
#include "model/database.h"
#include "model/inflight.h"
#include "model/recovery.h"
#include "modelsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {

// n records on a fresh table, ids 1..n.
void fill(int n)
{
    QVERIFY(model::BatchInsert(modeltest::NamesSheet(n)).ok());
}

using modeltest::WithId;

QList<qint64> idsOf(const QList<model::Persons>& records)
{
    QList<qint64> ids;
    for (const model::Persons& p : records)
        ids << p.Id;
    return ids;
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
    std::unique_ptr<modeltest::StoreDir> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<modeltest::StoreDir>();
        fill(6);
    }
    void cleanup() { m_dir.reset(); }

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
        QCOMPARE(model::MarkInFlight({1, 2, 3}).error, QString());
        const model::Verdict verdict = delivery == model::Delivery::Answered ? kAnswer : kFailure;
        QCOMPARE(model::UpdateResult(verdict, WithId(1), delivery).value, qint64(1));
        QCOMPARE(model::UpdateResult(verdict, WithId(2), delivery).value, qint64(1));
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
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        auto other = modeltest::RawConnection();
        QCOMPARE(other->exec("BEGIN EXCLUSIVE;"), QString());
        QVERIFY(!model::UpdateResult(kAnswer, WithId(1)).ok());  // after the 5 s busy wait
        QCOMPARE(other->exec("ROLLBACK;"), QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));
        QCOMPARE(record(1).Completed, qint64(0));
    }

    // A record still marked from a cut-off run is never sent by a later wave until the
    // operator has answered; its neighbours are not marked either (one transaction).
    void markRefusesUnresolved()
    {
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        QCOMPARE(model::MarkInFlight({3, 2}).error, model::StillMarkedError());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));
        QVERIFY(model::ResolveInterrupted(true).ok());
        QCOMPARE(model::MarkInFlight({3, 2}).error, QString());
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
        QCOMPARE(model::MarkInFlight({1, 2, 3}).error, QString());
        QVERIFY(model::UpdateResult(kAnswer, WithId(1)).ok());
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
        QCOMPARE(model::MarkInFlight({1, 2, 3}).error, QString());
        QVERIFY(model::UpdateResult(kFailure, WithId(1), model::Delivery::Undelivered).ok());
        QVERIFY(model::UpdateResult(kFailure, WithId(2), model::Delivery::Uncertain).ok());
        QVERIFY(model::UpdateResult(kAnswer, WithId(3)).ok());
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
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        QVERIFY(model::ClearDatabase().ok());
        fill(3);
        QVERIFY(model::ListMarked().value.isEmpty());
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
    }

    // An older file has no table of marks: listing and storing verdicts make it.
    void olderFileWithoutTable()
    {
        auto conn = modeltest::RawConnection();
        QCOMPARE(conn->exec("DROP TABLE IF EXISTS in_flight;"), QString());
        conn.reset();
        model::ResetHandlesForTests();
        QVERIFY(model::UpdateResult(kAnswer, WithId(1)).ok());
        QVERIFY(model::ListMarked().ok());
    }

    // Held verdicts written at quit: owner-only, read back whole, stored only onto the
    // records still waiting in flight, and the file goes with an empty list.
    void recoveryFile()
    {
        QCOMPARE(model::MarkInFlight({1, 2, 3, 4}).error, QString());
        QVERIFY(model::UpdateResult(kAnswer, WithId(3)).ok());  // stored meanwhile
        model::Recovery held;
        held.held = {{1, kAnswer, model::Delivery::Answered},
                     {2, kFailure, model::Delivery::Uncertain},
                     {3, kFailure, model::Delivery::Answered},
                     {5, kAnswer, model::Delivery::Answered}};  // never marked
        held.unsent = {4};  // marked for a next wave that was never sent
        QCOMPARE(model::WriteRecoveryFile(held).error, QString());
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

        QCOMPARE(model::WriteRecoveryFile({}).error, QString());
        QVERIFY(!QFile::exists(path));
        QVERIFY(model::ReadRecoveryFile().ok() && model::ReadRecoveryFile().value.isEmpty());
    }

    // The next wave's reservation is not "in flight" (no start-up question names it): it
    // turns in flight with the next marking commit that is told its wave left, and only
    // when that commit is stored; a wave may take a reserved record over, but not one whose
    // wave left.
    void reservationTurnsInFlightOnceItsWaveLeft()
    {
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        const auto next = model::ReserveNext({1, 2}, 2);
        QVERIFY2(next.ok(), qPrintable(next.error));
        QCOMPARE(idsOf(next.value), (QList<qint64>{3, 4}));
        QCOMPARE(next.value.at(0).Realname, record(3).Realname);  // the records, read whole
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));

        // The store refuses the next reservation: 3 and 4 stay reserved.
        auto other = modeltest::RawConnection();
        QCOMPARE(other->exec("BEGIN EXCLUSIVE;"), QString());
        QVERIFY(!model::ReserveNext({3, 4}, 2, {3, 4}).ok());
        QCOMPARE(other->exec("ROLLBACK;"), QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2}));

        const auto after = model::ReserveNext({3, 4}, 2, {3, 4});
        QCOMPARE(idsOf(after.value), (QList<qint64>{5, 6}));
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2, 3, 4}));
        // 5 left with its wave before anyone marked it so: a wave fetched on its own does
        // not send it again, while one that left no trace (6) is taken over.
        QCOMPARE(model::MarkInFlight({5}, {}, {}, {5}).error, model::StillMarkedError());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2, 3, 4}));  // all or nothing
        QCOMPARE(model::MarkInFlight({6}, {}, {}, {5}).error, QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2, 3, 4, 5, 6}));
        model::Statement rows(*other, QByteArrayLiteral("SELECT COUNT(*) FROM in_flight;"));
        QCOMPARE(rows.step(), model::Statement::Step::Row);
        QCOMPARE(rows.columnInt64(0), qint64(6));
    }

    // A wave marked while the sent-wave file cannot be read (its start-up settle failed):
    // every reservation it does not know to be unsent turns in flight, so none is taken
    // over; all or nothing.
    void markingWithAnUnreadableSentWave_data()
    {
        QTest::addColumn<QList<qint64>>("wave");
        QTest::addColumn<QList<qint64>>("unsent");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QList<qint64>>("inFlight");
        QTest::newRow("the wave takes a reservation") << QList<qint64>{3, 5} << QList<qint64>{} << model::StillMarkedError()
                                                      << QList<qint64>{1, 2};
        QTest::newRow("the wave takes none") << QList<qint64>{5} << QList<qint64>{} << QString()
                                             << QList<qint64>{1, 2, 3, 4, 5};
        QTest::newRow("this process never sent 3") << QList<qint64>{3, 5} << QList<qint64>{3} << QString()
                                                   << QList<qint64>{1, 2, 3, 4, 5};
    }
    void markingWithAnUnreadableSentWave()
    {
        QFETCH(QList<qint64>, wave);
        QFETCH(QList<qint64>, unsent);
        QFETCH(QString, error);
        QFETCH(QList<qint64>, inFlight);
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        QVERIFY(model::ReserveNext({1, 2}, 2).ok());  // 3 and 4
        QCOMPARE(model::MarkInFlight(wave, unsent, {}, {}, true).error, error);
        QCOMPARE(model::ListMarked().value.inFlight, inFlight);
    }

    // Start-up: the reservations the sent-wave file names left with their wave and are in
    // flight; every other reservation was never sent and goes without a question. A file
    // that cannot be read leaves every reservation in flight.
    void settleReservations_data()
    {
        QTest::addColumn<QList<qint64>>("sent");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<QList<qint64>>("inFlight");
        QTest::addColumn<qint64>("turned");
        QTest::addColumn<qint64>("dropped");
        QTest::newRow("the file names the wave before") << QList<qint64>{1, 2} << false << QList<qint64>{1, 2}
                                                        << qint64(0) << qint64(2);
        QTest::newRow("the file names the reserved wave") << QList<qint64>{3, 4} << false
                                                          << QList<qint64>{1, 2, 3, 4} << qint64(2) << qint64(0);
        QTest::newRow("no file") << QList<qint64>{} << false << QList<qint64>{1, 2} << qint64(0) << qint64(2);
        QTest::newRow("a file that cannot be read") << QList<qint64>{} << true << QList<qint64>{1, 2, 3, 4}
                                                    << qint64(2) << qint64(0);
    }
    void settleReservations()
    {
        QFETCH(QList<qint64>, sent);
        QFETCH(bool, unknown);
        QFETCH(QList<qint64>, inFlight);
        QFETCH(qint64, turned);
        QFETCH(qint64, dropped);
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        QVERIFY(model::ReserveNext({1, 2}, 2).ok());
        const auto settled = model::SettleReserved(sent, unknown);
        QVERIFY2(settled.ok(), qPrintable(settled.error));
        QCOMPARE(settled.value.turned, turned);
        QCOMPARE(settled.value.dropped, dropped);
        QCOMPARE(model::ListMarked().value.inFlight, inFlight);
        QCOMPARE(model::SettleReserved(sent, unknown).value.turned + model::SettleReserved(sent, unknown).value.dropped,
                 qint64(0));  // nothing reserved is left
    }

    // A recovery file that cannot be read whole (cut short by a full disk or a power cut,
    // or garbled): every verdict whose object is still complete is read, every unsent id
    // whose list entry is complete, nothing else; the file is then moved aside, owner-only,
    // with the time in its name, and is byte for byte what was found.
    void damagedRecoveryFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut to a third") << "third";
        QTest::newRow("cut to two thirds") << "twoThirds";
        QTest::newRow("closing brace missing") << "closingBrace";
        QTest::newRow("cut inside an unsent id") << "unsentDigit";
        QTest::newRow("garbage inside one verdict") << "garbage";
        QTest::newRow("no JSON at all") << "binary";
    }
    void damagedRecoveryFile()
    {
        QFETCH(QString, damage);
        model::Recovery written;
        // Message texts with the characters a scanner could trip over.
        written.held = {{1, {"1", "一致", "j1"}, model::Delivery::Answered},
                        {2, {"处理失败", "reset }{ by \"peer\"", ""}, model::Delivery::Uncertain},
                        {3, {"2", "不一致 \\ ]", "j3"}, model::Delivery::Answered},
                        {4, {"处理失败", "未送达", ""}, model::Delivery::Undelivered},
                        {5, {"1", "一致", "j5"}, model::Delivery::Answered},
                        {6, {"2", "{\"id\": 99}", "j6"}, model::Delivery::Answered}};
        written.unsent = {11, 12, 123};
        QCOMPARE(model::WriteRecoveryFile(written).error, QString());
        const QString path = QString::fromLatin1(model::kRecoveryPath);
        QFile full(path);
        QVERIFY(full.open(QIODevice::ReadOnly));
        const QByteArray text = full.readAll();
        full.close();

        // Where each verdict's object and each unsent entry end in the whole file; the
        // writer puts "state" last and no brace after it inside the object.
        auto verdictEnd = [&text](qint64 id) {
            const qsizetype at = text.indexOf("\"id\": " + QByteArray::number(id) + ",");
            return text.indexOf('}', text.indexOf("\"state\":", at));
        };
        const qsizetype listAt = text.indexOf("\"unsent\"");
        auto unsentEnd = [&text, listAt](qint64 id) {
            const QRegularExpression entry(QStringLiteral("\\b%1\\s*[,\\]]").arg(id));
            const QRegularExpressionMatch m = entry.match(QString::fromLatin1(text), listAt);
            return m.capturedEnd() - 1;
        };

        QByteArray damaged = text;
        qsizetype cut = text.size();
        qint64 garbled = 0;
        if (damage == "third" || damage == "twoThirds" || damage == "closingBrace") {
            cut = damage == "third" ? text.size() / 3 : damage == "twoThirds" ? text.size() * 2 / 3 : text.size() - 2;  // "}\n"
        } else if (damage == "unsentDigit") {
            cut = text.indexOf("123") + 2;  // "12" of 123 is there, and no delimiter after it
        } else if (damage == "garbage") {
            garbled = 3;
            const qsizetype at = text.indexOf("\"id\": 3,");
            damaged.replace(at + 10, 12, QByteArray("\x00\xff{[\"\x01]]::\"x", 12));
        } else {
            damaged = QByteArray(text.size(), '\xfe');
            cut = -1;  // nothing in it is complete
        }
        if (cut >= 0)
            damaged.truncate(cut);
        QVERIFY(QFile::remove(path));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(damaged);
        out.close();

        QList<qint64> expectedHeld;
        for (const model::HeldRecord& r : written.held)
            if (r.id != garbled && verdictEnd(r.id) < cut)
                expectedHeld << r.id;
        QList<qint64> expectedUnsent;
        for (qint64 id : written.unsent)
            if (unsentEnd(id) < cut)
                expectedUnsent << id;

        const utils::Result<model::Recovery> read = model::ReadRecoveryFile();
        QVERIFY(!read.ok());
        QList<qint64> heldIds;
        for (const model::HeldRecord& r : read.value.held) {
            heldIds << r.id;
            const model::HeldRecord& w = written.held.at(r.id - 1);
            QCOMPARE(r.verdict, w.verdict);
            QCOMPARE(r.delivery, w.delivery);
        }
        QCOMPARE(heldIds, expectedHeld);
        QCOMPARE(read.value.unsent, expectedUnsent);

        const utils::Result<QString> aside = model::SetRecoveryFileAside();
        QVERIFY2(aside.ok(), qPrintable(aside.error));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(QFileInfo(aside.value).absolutePath(), QDir::current().absolutePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^upload\\.db\\.recovery\\.\\d{8}-\\d{6}(-\\d+)?\\.damaged$"))
                     .match(QFileInfo(aside.value).fileName())
                     .hasMatch(),
                 qPrintable(aside.value));
#ifndef Q_OS_WIN  // Windows: the file takes the per-user ACL of its folder, no POSIX mode
        QCOMPARE(QFile::permissions(aside.value) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
#endif
        QFile moved(aside.value);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), damaged);
        // Nothing left to read: the next start finds no file.
        QVERIFY(model::ReadRecoveryFile().ok());
    }

    // Marks an earlier run of this process could not remove go with the next wave's
    // marking, in the same transaction.
    void unsentMarksDroppedByNextWave()
    {
        QCOMPARE(model::MarkInFlight({1, 2}).error, QString());
        QCOMPARE(model::MarkInFlight({2, 3}).error, model::StillMarkedError());
        QCOMPARE(model::MarkInFlight({2, 3}, {1, 2}).error, QString());
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{2, 3}));
    }
};

QTEST_GUILESS_MAIN(TestInFlight)
#include "tst_inflight.moc"
