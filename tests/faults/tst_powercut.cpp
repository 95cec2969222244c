// The power goes just before each sync of a two-wave run, one cut per round (the program's
// own runner in a child process over a VFS that keeps only what was synced, see
// support/powercutvfs.h), and the program is started again on what the disk kept: every
// record whose request reached the provider has its verdict or is still marked in flight,
// and the restart sends none of them again without the operator's answer.
#include "global/api.h"
#include "model/inflight.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/child.h"
#include "support/providersim.h"
#include "support/workdir.h"

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

namespace {

const QString& kKey = testsupport::kRunKey;
constexpr int kRecords = 40;
constexpr int kConcurrency = 20;

}  // namespace

class TestPowerCut : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;

    // Runs the child to its end (cutAt < 0: no cut VFS at all); returns its output.
    QString runChild(const testsupport::ProviderSim& sim, int cutAt, bool* cut = nullptr)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (cutAt >= 0)
            env.insert(QStringLiteral("IDV_TEST_POWER_CUT"), QString::number(cutAt));
        child.setProcessEnvironment(env);
        testsupport::StartChild(child, QStringLiteral(FAULTS_RUNCHILD), sim, m_dir->path());
        if (!testsupport::RunsToEnd(child, 60000 * testsupport::kSlowdown))
            return QStringLiteral("HUNG");
        if (cut)
            *cut = child.exitStatus() == QProcess::CrashExit;
        return QString::fromUtf8(child.readAllStandardOutput());
    }

    void freshBatch()
    {
        QFile::remove(m_dir->file("upload.db"));
        QFile::remove(m_dir->file("upload.db-journal"));
        QVERIFY(QFile::copy(m_dir->file("pristine.db"), m_dir->file("upload.db")));
    }

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        QSKIP("the power-cut file system models POSIX syncs (a file's and its folder's); Windows has no folder sync");
#endif
        global::InitCatalogue();  // names the settings' keys
    }

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }

    void cleanup() { m_dir.reset(); }

    void cutAtEverySync()
    {
        QVERIFY(testsupport::FillRecords(kRecords).isEmpty());
        testsupport::SetRunSettings(kConcurrency, kKey);
        model::ResetHandlesForTests();
        QVERIFY(QFile::copy(m_dir->file("upload.db"), m_dir->file("pristine.db")));

        testsupport::ProviderSim before;  // the run that loses its power
        testsupport::ProviderSim after;   // the restart
        QString error;
        QVERIFY2(before.start({"--latency-ms", "20"}, &error), qPrintable(error));
        QVERIFY2(after.start({}, &error), qPrintable(error));

        // A whole run, counted. The number of syncs varies a little from run to run (how the
        // verdicts of a wave meet in their commits); the cuts go on until a run ends before
        // its cut.
        const QString counted = runChild(before, 0);
        const qsizetype at = counted.indexOf(QStringLiteral("SYNCS "));
        QVERIFY2(at >= 0, qPrintable(counted.right(1500)));
        const int syncs = counted.mid(at + 6).section(QLatin1Char('\n'), 0, 0).toInt();
        QVERIFY2(syncs > 4, qPrintable(counted.right(300)));
        QCOMPARE(testsupport::SentIdcards(before.requests()).size(), kRecords);

        QStringList faults;
        int cutsWithRequests = 0;
        int cutAt = 0;
        for (bool cut = true; cut;) {
            ++cutAt;
            QVERIFY2(cutAt <= 4 * syncs, "the runs never end before their cut");
            freshBatch();
            before.clearRequests();
            after.clearRequests();
            const QString out = runChild(before, cutAt, &cut);
            QVERIFY2(out != QLatin1String("HUNG"), qPrintable(QStringLiteral("cut %1").arg(cutAt)));

            // The restart: the file is sound (a journal left behind is rolled back first).
            const QString integrity = testsupport::Sqlite3(QStringLiteral("PRAGMA integrity_check;"));
            QVERIFY2(integrity == QLatin1String("ok"), qPrintable(QStringLiteral("cut %1: %2").arg(cutAt).arg(integrity)));
            QString readError;
            const auto stored = testsupport::RecordsByIdcard(&readError);
            QVERIFY2(readError.isEmpty(), qPrintable(readError));
            // Marks as the restart finds them, once it has read the sent-wave file.
            const auto settled = model::SettleReservedAtStart();
            QVERIFY2(settled.ok(), qPrintable(settled.error));
            const auto marked = model::ListMarked();
            QVERIFY2(marked.ok(), qPrintable(marked.error));
            QSet<qint64> markedIds;
            for (const QList<qint64>* group : {&marked.value.inFlight, &marked.value.undelivered, &marked.value.uncertain})
                for (qint64 id : *group)
                    markedIds << id;
            model::ResetHandlesForTests();

            // Nothing is answered at this restart: marked records wait for the question.
            const QString restarted = runChild(after, -1);
            QVERIFY2(restarted.contains(QStringLiteral("RUN-END")), qPrintable(restarted.right(1500)));

            const QStringList sentBefore = testsupport::SentIdcards(before.requests());
            const QStringList sentAfter = testsupport::SentIdcards(after.requests());
            cutsWithRequests += !sentBefore.isEmpty() && cut;
            QStringList lost;
            for (const QString& id : sentBefore) {
                const model::Persons p = stored.value(id);
                const bool verdict = p.Completed == 1 && (p.Result == "1" || p.Result == "2");
                if (!verdict && !markedIds.contains(p.Id))
                    lost << QString::number(testsupport::RecordNumber(id));
            }
            const QSet<QString> again = QSet<QString>(sentBefore.cbegin(), sentBefore.cend())
                                        & QSet<QString>(sentAfter.cbegin(), sentAfter.cend());
            if (!lost.isEmpty() || !again.isEmpty())
                faults << QStringLiteral("cut %1: %2 sent without verdict or mark (%3), %4 sent again")
                              .arg(cutAt)
                              .arg(lost.size())
                              .arg(lost.join(QLatin1Char(',')))
                              .arg(again.size());
        }
        QVERIFY2(cutsWithRequests > 0, "no cut came after a request");
        qInfo("%d cuts (%d syncs in the counted run), %d of them after requests had left", cutAt - 1, syncs,
              cutsWithRequests);
        QVERIFY2(faults.isEmpty(), qPrintable(QString::number(faults.size()) + QStringLiteral(" cuts lost a mark or a verdict:\n")
                                              + faults.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestPowerCut)
#include "tst_powercut.moc"
