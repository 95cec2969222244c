// The program dies (SIGKILL) in the middle of a run, as a child process over the same
// ./upload.db, at many moments of a wave: the file stays sound, every verdict stored before
// the kill is still there, every record the provider saw without a stored verdict is
// marked in flight, and what the operator answers at the restart decides the rest: "send
// again" sends exactly the marked records once more, "keep" sends none of them and stores
// them as failed with an unknown result; every other record reaches the provider once.
#include "support/batch.h"
#include "support/budget.h"
#include "support/child.h"
#include "global/api.h"
#include "model/inflight.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "widgets/runsafety.h"

#include <QElapsedTimer>
#include <algorithm>

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTest>

namespace {

const QString& kKey = testsupport::kRunKey;

QSet<QString> toSet(const QStringList& list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

}  // namespace

class TestCrash : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::vector<std::unique_ptr<testsupport::ProviderSim>> m_sims;

    testsupport::ProviderSim* startSim(const QStringList& flags)
    {
        auto sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        if (!sim->start(flags, &error))
            qWarning("%s", qPrintable(error));
        m_sims.push_back(std::move(sim));
        return m_sims.back()->isRunning() ? m_sims.back().get() : nullptr;
    }

    void startChild(QProcess& child, const testsupport::ProviderSim& sim, int round, const QStringList& extra = {})
    {
        child.setStandardOutputFile(m_dir->file(QStringLiteral("child-%1.log").arg(round)));
        testsupport::StartChild(child, QStringLiteral(FAULTS_RUNCHILD), sim, m_dir->path(), extra);
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }  // names the settings' keys

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }

    void cleanup()
    {
        m_sims.clear();
        m_dir.reset();
    }

    void killDuringRun_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<QStringList>("simFlags");
        QTest::addColumn<int>("kills");
        QTest::addColumn<int>("killAfter");  // requests this round's provider has seen, first round
        QTest::newRow("slow answers: killed while a wave waits")
            << 150 << 5 << QStringList{"--latency-ms", "300"} << 10 << 7;
        // Waves follow each other quickly, so the kills often land among the verdict writes.
        QTest::newRow("quick answers: killed among the writes")
            << 2000 << 20 << QStringList{"--latency-ms", "5", "--jitter-ms", "10"} << 12 << 90;
    }
    void killDuringRun()
    {
        QFETCH(int, records);
        QFETCH(int, concurrency);
        QFETCH(QStringList, simFlags);
        QFETCH(int, kills);
        QFETCH(int, killAfter);

        const QString filled = testsupport::FillRecords(records);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(concurrency, kKey);
        model::ResetHandlesForTests();  // the children own the file from here on

        int hotJournals = 0;
        QList<QSet<QString>> waitingBefore;  // per round, the records waiting at its start
        QSet<QString> keptChosen;            // marked at a kill, the operator said "keep"
        int marksSeen = 0;
        struct Answer {
            int round;
            bool sendAgain;
        };
        QHash<QString, Answer> lastAnswer;  // the last answer given about a record
        for (int round = 0; round <= kills; ++round) {
            const bool last = round == kills;
            QString error;
            const auto before = testsupport::RecordsByIdcard(&error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QSet<QString> waiting;
            for (const model::Persons& p : before)
                if (p.Completed == 0)
                    waiting << p.Idcard;
            waitingBefore << waiting;
            model::ResetHandlesForTests();

            testsupport::ProviderSim* sim = startSim(simFlags);
            QVERIFY(sim);
            QProcess child;
            startChild(child, *sim, round);
            QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
            if (last) {
                QVERIFY(child.waitForFinished(60000));
                QCOMPARE(child.exitStatus(), QProcess::NormalExit);
                QCOMPARE(child.exitCode(), 0);
                break;
            }
            // A different place in a wave each round: before, among and after its requests.
            const int killAt = killAfter + (round * 7) % concurrency;
            QTRY_VERIFY_WITH_TIMEOUT(sim->requests().size() >= killAt || child.state() == QProcess::NotRunning,
                                     20000);
            child.kill();
            // An instrumented child unmaps its shadow memory on the way out, which takes a while.
            QVERIFY(child.waitForFinished(10000 * testsupport::kSlowdown));
            QVERIFY2(child.exitStatus() == QProcess::CrashExit, "the run ended before the kill");
            // A journal left behind means the kill cut a write transaction short.
            hotJournals += QFile::exists(m_dir->file("upload.db-journal"));

            // The file is sound, and the waves before the last two are all stored: a wave's
            // requests go out once the previous wave is answered, and after the verdicts of
            // the wave before that are written.
            QCOMPARE(testsupport::Sqlite3(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
            const auto after = testsupport::RecordsByIdcard(&error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            int storedThisRound = 0;
            QSet<QString> unstored;  // waiting before the round and still waiting
            QHash<qint64, QString> idcardOf;
            for (const model::Persons& p : after) {
                idcardOf.insert(p.Id, p.Idcard);
                if (p.Completed == 1) {
                    if (!keptChosen.contains(p.Idcard)) {
                        QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Idcard + ": " + p.Result));
                        QVERIFY2(!p.Jobid.isEmpty(), qPrintable(p.Idcard));
                    }
                    storedThisRound += waiting.contains(p.Idcard);
                } else {
                    QCOMPARE(p.Completed, qint64(0));
                    QVERIFY2(p.Result.isEmpty() && p.Msg.isEmpty() && p.Jobid.isEmpty(), qPrintable(p.Idcard));
                    unstored << p.Idcard;
                }
            }
            // The writer may still have been storing the wave before the one in flight.
            const int wavesDone = (killAt + concurrency - 1) / concurrency - 1;
            QVERIFY2(storedThisRound >= (wavesDone - 1) * concurrency,
                     qPrintable(QStringLiteral("round %1 kept %2 verdicts").arg(round).arg(storedThisRound)));
            QVERIFY2(storedThisRound < waiting.size(), "nothing left for the next round");

            // What the restart finds marked, once it has read the sent-wave file: every
            // record this round sent without storing its verdict, nothing stored, at most the
            // wave in flight and the one before it (its verdicts still being written).
            const auto settled = model::SettleReservedAtStart();
            QVERIFY2(settled.ok(), qPrintable(settled.error));
            const auto marked = model::ListMarked();
            QVERIFY2(marked.ok(), qPrintable(marked.error));
            QSet<QString> markedSet;
            for (qint64 id : marked.value.inFlight)
                markedSet << idcardOf.value(id);
            QVERIFY(marked.value.undelivered.isEmpty() && marked.value.uncertain.isEmpty());
            QVERIFY2(markedSet.size() <= 2 * concurrency, qPrintable(QString::number(markedSet.size())));
            QVERIFY(unstored.contains(markedSet));
            const QSet<QString> sentNow = toSet(testsupport::SentIdcards(sim->requests()));
            const QSet<QString> sentUnstored = sentNow & unstored;
            QVERIFY2(markedSet.contains(sentUnstored),
                     qPrintable(QStringLiteral("round %1: %2 sent, not stored and not marked")
                                    .arg(round)
                                    .arg((sentUnstored - markedSet).size())));
            marksSeen += int(markedSet.size());

            // The operator's answer, each way in turn.
            const bool sendAgain = round % 2 == 0;
            const auto resolved = model::ResolveInterrupted(sendAgain);
            QVERIFY2(resolved.ok(), qPrintable(resolved.error));
            if (!sendAgain)
                keptChosen += markedSet;
            for (const QString& id : std::as_const(markedSet))
                lastAnswer.insert(id, {round, sendAgain});
            if (!sendAgain) {
                const auto kept = testsupport::RecordsByIdcard(&error);
                for (const QString& id : std::as_const(markedSet)) {
                    const model::Persons p = kept.value(id);
                    QCOMPARE(p.Completed, qint64(1));
                    QCOMPARE(p.Result, QString::fromUtf8(model::kUnknownResult));
                    QCOMPARE(p.Msg, QString::fromUtf8(model::kUnknownMessage));
                }
            }
            QVERIFY(model::ListMarked().value.isEmpty());
            model::ResetHandlesForTests();
        }

        // Read the providers' logs only now: a request the child wrote just before it died
        // may have been logged after the kill.
        QString error;
        const auto done = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(done.size(), records);
        for (const model::Persons& p : done) {
            QCOMPARE(p.Completed, qint64(1));
            if (keptChosen.contains(p.Idcard))
                QCOMPARE(p.Result, QString::fromUtf8(model::kUnknownResult));
            else
                QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Idcard + ": " + p.Result));
        }
        QCOMPARE(testsupport::Sqlite3(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));

        QHash<QString, int> times;       // requests per record over all runs
        QHash<QString, int> firstRound;  // the round that first sent it
        QHash<QString, int> lastRound;
        QList<QStringList> sentByRound;
        for (int round = 0; round <= kills; ++round) {
            const QStringList sent = testsupport::SentIdcards(m_sims.at(size_t(round))->requests());
            sentByRound << sent;
            const QSet<QString> sentSet = toSet(sent);
            QCOMPARE(sentSet.size(), sent.size());  // no record twice within one run
            // A run sends only what was waiting when it started.
            QVERIFY2(waitingBefore.at(round).contains(sentSet), qPrintable(QStringLiteral("round %1").arg(round)));
            if (round == kills)
                QCOMPARE(sentSet, waitingBefore.at(round));  // the last run sends all of it
            for (const QString& id : sent) {
                ++times[id];
                if (!firstRound.contains(id))
                    firstRound.insert(id, round);
                lastRound.insert(id, round);
            }
        }
        int sentTwice = 0;
        for (const model::Persons& p : done) {
            const int n = times.value(p.Idcard);
            const auto answer = lastAnswer.constFind(p.Idcard);
            if (answer == lastAnswer.constEnd()) {
                QVERIFY2(n == 1, qPrintable(p.Idcard + QStringLiteral(" never marked, sent %1 times").arg(n)));
                continue;
            }
            // After the last answer: once more for "send again", never for "keep".
            int after = 0;
            for (int round = answer->round + 1; round <= kills; ++round)
                after += int(sentByRound.at(round).count(p.Idcard));
            QVERIFY2(after == (answer->sendAgain ? 1 : 0),
                     qPrintable(p.Idcard + QStringLiteral(" sent %1 times after the answer").arg(after)));
            sentTwice += n > 1;
        }
        QVERIFY2(marksSeen > 0, "no kill left a record in flight");
        qInfo("%d kills (%d inside a write): %d records marked in flight; %d reached the provider twice by "
              "choice, %d kept",
              kills, hotJournals, marksSeen, sentTwice, int(keptChosen.size()));
    }

    // Killed at many moments of two full waves at concurrency 20, each in a fresh batch of
    // three waves: the start-up question names exactly the records whose request reached
    // the provider and whose verdict was not stored (the next wave's records, marked while
    // the current one is out, are not among them); "keep" stores only those as failed,
    // "send again" sends exactly those once more, and every other record is sent once.
    void killedRunNamesExactlyTheSent()
    {
        constexpr int kRecords = 60;
        constexpr int kConcurrency = 20;
        // Answers come 200-400 ms after their request; the kills land from the moment the
        // wave is out to well inside its answers (the wave's last one comes after 275 ms
        // but for a chance of 0.375^20), so the next wave has not started yet.
        const QStringList simFlags{"--latency-ms", "200", "--jitter-ms", "200"};
#ifdef Q_OS_WIN
        // Under Wine every start of a child costs seconds: fewer moments, the same span.
        const QList<int> delaysMs{0, 125, 250};
#else
        const QList<int> delaysMs{0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 275};
#endif
        testsupport::SetRunSettings(kConcurrency, kKey);
        int moment = 0;
        int named = 0;
        int amongVerdicts = 0;  // kills that found a wave partly stored
        int betweenWaves = 0;   // kills that found the next wave marked and not yet sent
        QElapsedTimer budget;
        budget.start();
        for (int wave = 1; wave <= 2; ++wave) {
            for (int delay : std::as_const(delaysMs)) {
                const QString where = QStringLiteral("wave %1 +%2 ms").arg(wave).arg(delay);
                QVERIFY2(budget.elapsed() < 150000 * testsupport::kSlowdown, qPrintable(where));
                model::ResetHandlesForTests();
                QFile::remove(m_dir->file(QStringLiteral("upload.db")));
                const QString filled = testsupport::FillRecords(kRecords);
                QVERIFY2(filled.isEmpty(), qPrintable(filled));
                model::ResetHandlesForTests();

                testsupport::ProviderSim* sim = startSim(simFlags);
                QVERIFY(sim);
                QProcess child;
                startChild(child, *sim, moment);
                QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
                QVERIFY2(QTest::qWaitFor([&] { return sim->requests().size() >= wave * kConcurrency; },
                                         20000 * testsupport::kSlowdown),
                         qPrintable(where));
                QElapsedTimer since;
                since.start();
                QVERIFY(QTest::qWaitFor([&] { return since.elapsed() >= delay; }, delay + 1000));
                child.kill();
                QVERIFY(child.waitForFinished(10000 * testsupport::kSlowdown));
                QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(where));
                // A request written just before the kill may be read by the simulator a
                // moment later: its count settles first.
                qsizetype seen = sim->requests().size();
                while (QTest::qWaitFor([&] { return sim->requests().size() != seen; }, 300))
                    seen = sim->requests().size();
                const QStringList sent = testsupport::SentIdcards(sim->requests());
                QCOMPARE(sent.size(), wave * kConcurrency);

                QString error;
                const auto atKill = testsupport::RecordsByIdcard(&error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QSet<QString> sentUnstored;
                int stored = 0;
                for (const model::Persons& p : atKill) {
                    const bool wasSent = sent.contains(p.Idcard);
                    if (p.Completed != 0) {
                        QVERIFY2(wasSent, qPrintable(where + QStringLiteral(": stored unsent ") + p.Idcard));
                        ++stored;
                    } else if (wasSent) {
                        sentUnstored << p.Idcard;
                    }
                }

                // A kill after the wave's last answer may find the next wave named by the
                // sent-wave file and not yet sent: the program cannot tell whether those
                // requests left, so it names them too. Only then may the question name
                // records the provider never saw, and then exactly the next wave.
                QSet<QString> markedUnsent;
                {
                    const auto settled = model::SettleReservedAtStart();  // as the restart does first
                    QVERIFY2(settled.ok(), qPrintable(settled.error));
                    const auto marks = model::ListMarked();
                    QVERIFY2(marks.ok(), qPrintable(marks.error));
                    const QSet<qint64> inFlight(marks.value.inFlight.cbegin(), marks.value.inFlight.cend());
                    for (const model::Persons& p : atKill)
                        if (inFlight.contains(p.Id) && !sent.contains(p.Idcard))
                            markedUnsent << p.Idcard;
                }
                QSet<QString> nextWave;  // the waiting records with the lowest numbers
                {
                    QList<qint64> waiting;
                    QHash<qint64, QString> idcardOf;
                    for (const model::Persons& p : atKill)
                        if (p.Completed == 0 && !sent.contains(p.Idcard)) {
                            waiting << p.Id;
                            idcardOf.insert(p.Id, p.Idcard);
                        }
                    std::sort(waiting.begin(), waiting.end());
                    for (qint64 id : waiting.mid(0, kConcurrency))
                        nextWave << idcardOf.value(id);
                }
                QVERIFY2(markedUnsent.isEmpty() || markedUnsent == nextWave,
                         qPrintable(where + QStringLiteral(": %1 marked in flight, never sent, %2 of %3 stored")
                                                .arg(markedUnsent.size())
                                                .arg(stored)
                                                .arg(sent.size())));
                betweenWaves += markedUnsent.isEmpty() ? 0 : 1;

                // The start-up question, as the program asks it; each answer in turn.
                const bool sendAgain = moment % 2 == 0;
                qint64 asked = 0;  // no question when nothing is in flight
                const auto resolved = widgets::ResolveInterruptedAtStart(nullptr, [&](qint64 count) {
                    asked = count;
                    return std::optional<bool>(sendAgain);
                });
                QVERIFY2(resolved.ok(), qPrintable(resolved.error));
                QVERIFY2(asked == sent.size() - stored + markedUnsent.size(),
                         qPrintable(where + QStringLiteral(": asked about %1, sent %2, stored %3, marked unsent %4")
                                                .arg(asked)
                                                .arg(sent.size())
                                                .arg(stored)
                                                .arg(markedUnsent.size())));
                named += int(asked);
                amongVerdicts += stored % kConcurrency != 0 ? 1 : 0;
                const auto marked = model::ListMarked();
                QVERIFY2(marked.ok() && marked.value.isEmpty(), qPrintable(where));
                QCOMPARE(testsupport::Sqlite3(QStringLiteral("SELECT COUNT(*) FROM in_flight;")), QStringLiteral("0"));

                const auto answered = testsupport::RecordsByIdcard(&error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                for (const model::Persons& p : answered) {
                    const bool kept = p.Result == QString::fromUtf8(model::kUnknownResult);
                    const bool isNamed = sentUnstored.contains(p.Idcard) || markedUnsent.contains(p.Idcard);
                    QVERIFY2(kept == (!sendAgain && isNamed),
                             qPrintable(where + QStringLiteral(": ") + p.Idcard + QStringLiteral(" kept as failed: ")
                                        + (kept ? QStringLiteral("yes") : QStringLiteral("no"))));
                }
                model::ResetHandlesForTests();

                // The rest of the batch, on a provider of its own.
                testsupport::ProviderSim* rest = startSim(simFlags);
                QVERIFY(rest);
                QProcess finish;
                startChild(finish, *rest, moment + 1000);
                QVERIFY(finish.waitForStarted(10000));
                QVERIFY(finish.waitForFinished(60000 * testsupport::kSlowdown));
                QCOMPARE(finish.exitCode(), 0);
                const QStringList resent = testsupport::SentIdcards(rest->requests());
                QHash<QString, int> times;
                for (const QString& id : sent + resent)
                    ++times[id];
                const auto done = testsupport::RecordsByIdcard(&error);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QCOMPARE(done.size(), kRecords);
                for (const model::Persons& p : done) {
                    // Kept as failed without having left: never sent, by the operator's word.
                    const int expected = (sendAgain && sentUnstored.contains(p.Idcard))      ? 2
                                         : (!sendAgain && markedUnsent.contains(p.Idcard)) ? 0
                                                                                           : 1;
                    QVERIFY2(times.value(p.Idcard) == expected,
                             qPrintable(where + QStringLiteral(": %1 sent %2 times").arg(p.Idcard).arg(times.value(p.Idcard))));
                    QCOMPARE(p.Completed, qint64(1));
                }
                m_sims.clear();
                ++moment;
            }
        }
        QVERIFY2(named > 0, "no kill left a record in flight");
        QVERIFY2(amongVerdicts > 0, "no kill landed among a wave's verdict writes");
        qInfo("%d kills (%d among the verdict writes, %d before the next wave left), %d records named in flight, %lld ms",
              moment, amongVerdicts, betweenWaves, named, static_cast<long long>(budget.elapsed()));
    }

    // A library ends the process with exit() from a thread of its own while a wave waits
    // for its answers (as Qt's xcb plugin does when the X connection breaks): the exit waits
    // for the wave, stores every answered verdict and ends normally, without terminate.
    void exitDuringWave()
    {
        const QString filled = testsupport::FillRecords(20);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        testsupport::ProviderSim* sim = startSim({"--latency-ms", "600"});
        QVERIFY(sim);
        QProcess child;
        startChild(child, *sim, 0, {QStringLiteral("900")});  // while a wave waits
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        QVERIFY(child.waitForFinished(60000));
        QFile log(m_dir->file(QStringLiteral("child-0.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString out = QString::fromUtf8(log.readAll());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(out.right(3000)));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("EXIT-CALLED")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("退出：等待进行中的请求")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("RUN-END")), "the run ended before the exit");
        // The wave in flight ran to its end: its line was written after the exit began.
        QVERIFY(out.lastIndexOf(QStringLiteral("--执行任务：")) > out.indexOf(QStringLiteral("退出：等待进行中的请求")));

        // Every request that went out has its verdict stored; no wave started after the exit.
        QString error;
        const auto records = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList sent = testsupport::SentIdcards(sim->requests());
        QVERIFY2(sent.size() >= 5 && sent.size() < 20 && sent.size() % 5 == 0, qPrintable(QString::number(sent.size())));
        for (const model::Persons& p : records)
            QCOMPARE(p.Completed, qint64(sent.contains(p.Idcard) ? 1 : 0));
        QCOMPARE(testsupport::Sqlite3(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
