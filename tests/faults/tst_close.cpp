// The operator closes the window in the middle of a run, at many moments of a wave (while
// requests are out, while their verdicts are written), as a child process of the program:
// it exits 0 every time, the file stays sound, every record the provider saw has its
// verdict stored, and a last run finishes the batch without sending a record twice.
#include "support/batch.h"
#include "support/child.h"
#include "global/api.h"
#include "support/providersim.h"
#include "support/workdir.h"

#include <QHash>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

const QString& kKey = testsupport::kRunKey;

struct Moment {
    QString prefix;  // diagnostic line that starts the count
    int count;
    int delayMs;
};

// Even rounds close while a wave's verdicts are being written (the k-th write of the run),
// odd ones a varying time after the run began, so with requests out or between waves.
Moment momentFor(int round)
{
    if (round % 2 == 0)
        return {QStringLiteral("update data_source"), 1 + (round / 2) % 8, 0};
    return {QStringLiteral("key："), 1, (round * 37) % 300};
}

}  // namespace

class TestClose : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;

    // Runs the program until it closes its window at the moment given; returns its output.
    QString runChild(const testsupport::ProviderSim& sim, const Moment& m)
    {
        QProcess child;
        testsupport::StartChild(child, QStringLiteral(FAULTS_CLOSECHILD), sim, m_dir->path(),
                                {m.prefix, QString::number(m.count), QString::number(m.delayMs)},
                                QStringLiteral("prefs"), QProcess::SeparateChannels);
        if (!child.waitForStarted(10000))
            return QStringLiteral("not started: ") + child.errorString();
        // A close that hangs is a failure too: the wait is bounded well below this.
        if (!testsupport::RunsToEnd(child, 60000))
            return QStringLiteral("hung");
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return QStringLiteral("exit status %1 code %2: %3")
                .arg(int(child.exitStatus()))
                .arg(child.exitCode())
                .arg(QString::fromUtf8(child.readAllStandardError()).right(2000));
        return out;
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }  // names the settings' keys

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }

    void cleanup() { m_dir.reset(); }

    void closeAtManyMoments()
    {
        const int records = 500;
        const int rounds = 24;
        const QString filled = testsupport::FillRecords(records);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();  // the children own the file from here on

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({"--latency-ms", "20", "--jitter-ms", "60"}, &error), qPrintable(error));

        QHash<QString, int> times;  // requests per record over all rounds
        qint64 slowestExit = 0;
        int roundsWithRequests = 0;
        const QRegularExpression exitMs(QStringLiteral("CLOSE-TO-EXIT-MS (-?\\d+)"));
        const QRegularExpression lateWrites(QStringLiteral("WRITES-AFTER-CLOSE (\\d+)"));
        int roundsClosedMidWave = 0;
        for (int round = 0; round <= rounds; ++round) {
            const bool last = round == rounds;
            const qsizetype before = sim.requests().size();
            const QString out = runChild(sim, last ? Moment{QStringLiteral("-"), 0, 0} : momentFor(round));
            const auto match = exitMs.match(out);
            QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(out.right(2000))));
            slowestExit = std::max(slowestExit, match.captured(1).toLongLong());
            QVERIFY2(out.contains(QStringLiteral("HELD-AT-EXIT 0")), qPrintable(QStringLiteral("round %1").arg(round)));
            if (!last)
                roundsClosedMidWave += lateWrites.match(out).captured(1).toInt() > 0;

            QCOMPARE(testsupport::Sqlite3(QStringLiteral("PRAGMA integrity_check;")), QStringLiteral("ok"));
            const auto stored = testsupport::RecordsByIdcard(&error);
            model::ResetHandlesForTests();
            QVERIFY2(error.isEmpty(), qPrintable(error));

            // Every request of this round was answered before the program ended, and its
            // verdict is in the file.
            const QJsonArray all = sim.requests();
            QJsonArray thisRound;
            for (qsizetype i = before; i < all.size(); ++i)
                thisRound.append(all.at(i));
            const QStringList sent = testsupport::SentIdcards(thisRound);
            for (const QString& id : sent) {
                QVERIFY2(++times[id] == 1, qPrintable(QStringLiteral("round %1: %2 sent again").arg(round).arg(id)));
                const model::Persons p = stored.value(id);
                QVERIFY2(p.Completed == 1 && (p.Result == "1" || p.Result == "2") && !p.Jobid.isEmpty(),
                         qPrintable(QStringLiteral("round %1: %2 answered, not stored").arg(round).arg(id)));
            }
            if (last) {
                QCOMPARE(stored.size(), records);
                for (const model::Persons& p : stored)
                    QCOMPARE(p.Completed, qint64(1));
            } else {
                roundsWithRequests += !sent.isEmpty();
            }
        }
        QCOMPARE(times.size(), records);  // each record exactly once over all rounds
        // The closes landed inside runs, not before them.
        QVERIFY2(roundsWithRequests >= rounds / 2, qPrintable(QString::number(roundsWithRequests)));
        // Some closes caught a wave whose verdicts were still to be written: the case that
        // matters, since those answers are paid for.
        QVERIFY2(roundsClosedMidWave >= 1, "no close landed inside a wave");
        qInfo("%d closes, exit 0 each; %d caught a wave before its writes; slowest close-to-exit %lld ms", rounds,
              roundsClosedMidWave, slowestExit);
    }
};

QTEST_GUILESS_MAIN(TestClose)
#include "tst_close.moc"
