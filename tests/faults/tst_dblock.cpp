// Another process holds the write lock on ./upload.db past the 5000 ms busy wait while a
// run stores its verdicts: the writes that give up are reported and their records stay
// waiting, the next wave sends them again, every record ends with exactly one stored
// verdict, and the run still ends.
#include "support/batch.h"
#include "global/api.h"
#include "global/params.h"
#include "global/runstate.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "widgets/queuerun.h"

#include <QHash>
#include <numeric>
#include <QProcess>
#include <QTest>

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// Matches by prefix only, so a count for "RowsAffected:" includes the lines that "RowsAffected: 1"
// finds; the test relies on this overlap.
int countLines(const QString& prefix)
{
    const QStringList lines = testsupport::CapturedLines();
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.startsWith(prefix); }));
}

}  // namespace

class TestDbLock : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::WorkDir> m_dir;
    // A member rather than a local of the test, because a failed check returns from the test early
    // while the run may still be sending; cleanup() drops it only once the runner has ended.
    std::unique_ptr<testsupport::ProviderSim> m_sim;

private slots:
    void initTestCase()
    {
        testsupport::CaptureLines();
        global::CreateRunWidgets(nullptr);
    }

    void init()
    {
        m_dir = std::make_unique<testsupport::WorkDir>();
        testsupport::OpenFreshPreferences(m_dir->file("prefs"));
        // Matches 100 followed by exactly two digits, so 10000 to 10099.
        global::SetCodeExp(QStringLiteral("^100[0-9]{2}$"));
        global::SetPageSize(15);
        // Comes last so that the counts in the test start from zero, without lines captured during
        // setup.
        testsupport::ClearCapturedLines();
    }

    void cleanup()
    {
        // The runner must be idle before the simulator and the work folder it uses are destroyed
        // below.
        QTRY_VERIFY_WITH_TIMEOUT(!widgets::RunnerActive(), 30000);
        testsupport::CloseAllDialogs();
        m_sim.reset();
        m_dir.reset();
    }

    void writeLockHeldPastBusyWait()
    {
        // Twice the concurrency, so at least two waves are needed even when no write gives up.
        const int records = 10;
        const int concurrency = 5;
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->start({"--latency-ms", "100"}, &error), qPrintable(error));
        global::InitCatalogue({m_sim->host(), m_sim->host(), m_sim->tlsHost(), m_sim->host()});
        const QString filled = testsupport::FillRecords(records);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(concurrency, kKey);

        // The holder takes the write lock and keeps it until told to commit.
        QProcess holder;
        holder.setWorkingDirectory(m_dir->path());
        holder.start(QStringLiteral("sqlite3"), {QStringLiteral("upload.db")});
        QVERIFY(holder.waitForStarted(5000));
        // BEGIN IMMEDIATE takes the write lock at once, and the update assigns msg to itself, so
        // no value changes. With .bail on, a failed statement ends the shell, so "locked" is
        // printed only after the lock is held.
        holder.write(".bail on\n.timeout 20000\nBEGIN IMMEDIATE;\n"
                     "UPDATE data_source SET msg = msg WHERE id = 1;\nSELECT 'locked';\n");
        QByteArray said;
        // The expression runs again on each retry and appends, so the word is found even when it
        // arrives in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("locked"), 5000);

        global::SetRunState(global::RunState::Start);
        global::SetRunButton(global::RunButtonMode::Pause);
        widgets::StartRunner();
        // Held until writes have given up twice, i.e. past two busy waits.
        QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("UpdateResult:")) >= 2, 20000);
        holder.write("COMMIT;\n.quit\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
        // Under .bail on a failed statement gives a nonzero exit code, so zero means that the
        // commit went through.
        QCOMPARE(holder.exitCode(), 0);

        QTRY_VERIFY_WITH_TIMEOUT(!widgets::RunnerActive(), 20000);
        QCoreApplication::processEvents();
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));

        const QStringList lines = testsupport::CapturedLines();
        // How many writes give up depends on timing, so the number is counted here and the sums
        // below are derived from it.
        int failed = 0;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("UpdateResult:"))) {
                QVERIFY2(line.contains(QStringLiteral("locked")), qPrintable(line));
                ++failed;
            }
        }
        // Every record stored exactly once, the given-up ones in a later wave.
        QCOMPARE(countLines(QStringLiteral("RowsAffected: 1")), records);
        // The same total as for "RowsAffected: 1" means that no write reported another count, such
        // as 0.
        QCOMPARE(countLines(QStringLiteral("RowsAffected:")), records);
        const QList<int> waves = testsupport::WaveSizes();
        QCOMPARE(waves.value(0), concurrency);
        // Each write that gave up puts its record into one more wave: with 2 of them the waves add
        // up to 12.
        QCOMPARE(std::accumulate(waves.cbegin(), waves.cend(), 0), records + failed);

        QHash<QString, int> times;
        for (const QString& id : testsupport::SentIdcards(m_sim->requests()))
            ++times[id];
        QCOMPARE(times.size(), records);
        int twice = 0;
        for (auto it = times.cbegin(); it != times.cend(); ++it) {
            // A record whose write gave up twice would be sent three times and fail here. With 2
            // give-ups, 8 cards are seen once and 2 cards twice.
            QVERIFY2(it.value() <= 2, qPrintable(it.key()));
            twice += it.value() == 2;
        }
        QCOMPARE(twice, failed);

        const auto byCard = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(byCard.size(), records);
        for (const model::Persons& p : byCard) {
            QCOMPARE(p.Completed, qint64(1));
            QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Result));
            QVERIFY(!p.Jobid.isEmpty());
        }
        qInfo("%d verdict writes gave up and were sent again", failed);
    }
};

QTEST_MAIN(TestDbLock)
#include "tst_dblock.moc"
