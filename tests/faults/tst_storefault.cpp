// The store refuses the verdict writes of a run: the disk is full (a 2 MB tmpfs filled up
// before "开始") or another process holds the write lock past the 5000 ms busy wait. The
// answers are paid for, so the run keeps them, pauses with a dialog naming the cause, and
// sends nothing after the wave that was on its way when the refusal came; once the fault
// is gone, the next start stores the kept verdicts first and finishes the batch with every
// record sent exactly once.
#include "support/batch.h"
#include "global/api.h"
#include "global/params.h"
#include "global/runstate.h"
#include "model/sqlite.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/runrecorder.h"
#include "support/smalldisk.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString& kKey = testsupport::kRunKey;
const QString kStoreFailed = QStringLiteral("结果保存失败，任务已暂停：");

enum class Fault { DiskFull, WriteLock };

int indexOfLine(const QStringList& lines, const QString& prefix, int from = 0)
{
    for (int i = from; i < lines.size(); ++i)
        if (lines.at(i).startsWith(prefix))
            return i;
    return -1;
}

}  // namespace

Q_DECLARE_METATYPE(Fault)

class TestStoreFault : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::WorkDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_prefs;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<testsupport::RunnerFixture> m_screen;  // the runner and its screen
    std::unique_ptr<QProcess> m_holder;
    std::unique_ptr<model::Connection> m_locker;  // Windows: the holder is a connection of this process
    bool m_mounted = false;

    // A tmpfs of 2 MB over the working directory, entered anew.
    bool mountSmallTmpfs()
    {
        const int rc = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                                   QStringLiteral("-o"), QStringLiteral("size=2m"),
                                                                   QStringLiteral("tmpfs"), m_dir->path()});
        if (rc != 0)
            return false;
        m_mounted = true;
        model::ResetHandlesForTests();
        return QDir::setCurrent(m_dir->path());
    }

    // Another process takes the write lock and keeps it until released.
    void holdWriteLock()
    {
#ifdef Q_OS_WIN
        // Under Wine a test cannot drive the Linux sqlite3; SQLite's Windows locks are per
        // file handle, so a second connection here holds them against the program's own.
        auto locker = model::Connection::Open(m_dir->file(QStringLiteral("upload.db")));
        QVERIFY2(locker.ok(), qPrintable(locker.error));
        m_locker = std::move(locker.value);
        QCOMPARE(m_locker->exec("BEGIN IMMEDIATE; UPDATE data_source SET msg = msg WHERE id = 1;"), QString());
        return;
#endif
        m_holder = std::make_unique<QProcess>();
        m_holder->setWorkingDirectory(m_dir->path());
        m_holder->start(QStringLiteral("sqlite3"), {QStringLiteral("upload.db")});
        QVERIFY(m_holder->waitForStarted(5000));
        m_holder->write(".bail on\n.timeout 20000\nBEGIN IMMEDIATE;\n"
                        "UPDATE data_source SET msg = msg WHERE id = 1;\nSELECT 'locked';\n");
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += m_holder->readAllStandardOutput()).contains("locked"), 5000);
    }

    void releaseWriteLock()
    {
        if (m_locker) {
            QCOMPARE(m_locker->exec("COMMIT;"), QString());
            m_locker.reset();
            return;
        }
        m_holder->write("COMMIT;\n.quit\n");
        m_holder->closeWriteChannel();
        QVERIFY(m_holder->waitForFinished(20000));
        QCOMPARE(m_holder->exitCode(), 0);
        m_holder.reset();
    }

private slots:
    void initTestCase()
    {
        testsupport::CaptureLines();
        m_screen = std::make_unique<testsupport::RunnerFixture>();
    }

    void init()
    {
        m_dir = std::make_unique<testsupport::WorkDir>();
        // Outside the working directory: the tmpfs covers that one.
        m_prefs = std::make_unique<QTemporaryDir>();
        testsupport::OpenFreshPreferences(m_prefs->path());
        testsupport::SetRunDefaults(m_screen->screen());
        testsupport::ClearCapturedLines();
    }

    void cleanup()
    {
        QVERIFY(m_screen->waitForRunners());
        testsupport::CloseAllDialogs();
        if (m_holder) {
            m_holder->kill();
            m_holder->waitForFinished(5000);
            m_holder.reset();
        }
        m_locker.reset();  // a rollback
        // Whatever a failed row left held must not leak into the next one.
        m_screen->runner().dropHeld();
        m_sim.reset();
        model::ResetHandlesForTests();
        if (m_mounted) {
            QDir::setCurrent(QDir::tempPath());
            QProcess::execute(QStringLiteral("umount"), {m_dir->path()});
            m_mounted = false;
        }
        m_dir.reset();
        m_prefs.reset();
    }

    void storeFault_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("beforeStart");  // else: once the wave's requests are out
        QTest::newRow("disk full") << Fault::DiskFull << 10 << QStringLiteral("磁盘空间不足，数据库无法写入（database or disk is full）") << false;
        QTest::newRow("short wave, disk full") << Fault::DiskFull << 3 << QStringLiteral("磁盘空间不足，数据库无法写入（database or disk is full）")
                                               << false;
        QTest::newRow("write lock held past the busy wait")
            << Fault::WriteLock << 10 << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）") << false;
        QTest::newRow("short wave, write lock held") << Fault::WriteLock << 3 << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）")
                                                     << false;
        // The wave cannot be marked in flight: nothing is sent, nothing is paid.
        QTest::newRow("disk full before the start") << Fault::DiskFull << 10 << QStringLiteral("磁盘空间不足，数据库无法写入（database or disk is full）")
                                                    << true;
        QTest::newRow("write lock held before the start")
            << Fault::WriteLock << 10 << QStringLiteral("数据库正被其他程序或操作占用，请稍后再试（database is locked）") << true;
    }
    void storeFault()
    {
        QFETCH(Fault, fault);
        QFETCH(int, records);
        QFETCH(QString, cause);
        QFETCH(bool, beforeStart);
        const int concurrency = 5;
        const int firstWave = std::min(records, concurrency);

#ifdef Q_OS_WIN
        if (fault == Fault::DiskFull)
            QSKIP("a full disk is a small tmpfs mounted over the folder, which only Linux has");
#endif
        if (fault == Fault::DiskFull && !mountSmallTmpfs())
            QSKIP("mounting a small tmpfs needs root or a user namespace (tests/support/privatemount.sh)");
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        // Answers slow enough for the fault to come on while the wave's requests are out.
        QVERIFY2(m_sim->startServing({"--latency-ms", beforeStart ? "50" : "1500"}, &error), qPrintable(error));
        const QString filled = testsupport::FillRecords(records);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(concurrency, kKey);

        auto applyFault = [&] {
            if (fault == Fault::DiskFull)
                QVERIFY(testsupport::FillDisk(m_dir->file(QStringLiteral("filler"))) > 0);
            else
                holdWriteLock();
        };
        if (beforeStart) {
            applyFault();
            if (QTest::currentTestFailed())
                return;
            m_screen->start();
        } else {
            m_screen->start();
            QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() == firstWave, 20000);
            applyFault();
            if (QTest::currentTestFailed())
                return;
        }

        QVERIFY(m_screen->waitForRunners());
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));
        QCOMPARE(model::CompletedCount().value, qint64(0));
        if (beforeStart) {
            // The wave could not be marked in flight, so none of it went out.
            QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("Error|任务查询异常：") + cause));
            QCOMPARE(m_sim->requests().size(), 0);
            QCOMPARE(m_screen->runner().heldCount(), 0);
            QCOMPARE(m_screen->lastRun()->events(),
                     (QStringList{QStringLiteral("queueFailed:") + cause, "left:pause", "stoppedPaused"}));
        } else {
            // The fault came on with the wave out: it is paid for, kept, and the run pauses.
            // The next wave may have left before the refusal was known (a locked file keeps
            // the writer waiting), but none after it.
            QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("Error|") + kStoreFailed + cause));
            QCOMPARE(m_screen->status()->text(), QStringLiteral("消息：") + kStoreFailed + cause);
            const int sent = int(m_sim->requests().size());
            QVERIFY2(sent == firstWave || sent == std::min(records, 2 * concurrency), qPrintable(QString::number(sent)));
            QCOMPARE(m_screen->runner().heldCount(), sent);
            // No wave was reported done: the run paused before counting it.
            QCOMPARE(m_screen->lastRun()->events(),
                     (QStringList{QStringLiteral("verdictStoreFailed:%1:").arg(sent) + cause, "left:pause",
                                  "stoppedPaused"}));
        }

        // The fault is gone: the kept verdicts are stored before anything new is fetched.
        if (fault == Fault::DiskFull)
            QVERIFY(QFile::remove(m_dir->file(QStringLiteral("filler"))));
        else
            releaseWriteLock();
        testsupport::CloseAllDialogs();
        const int linesBefore = int(testsupport::CapturedLines().size());
        QVERIFY(m_screen->startAndWait());
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));
        QCOMPARE(m_screen->runner().heldCount(), 0);

        const QStringList lines = testsupport::CapturedLines();
        const int keptStored = indexOfLine(lines, QStringLiteral("保存暂存结果："), linesBefore);
        const int firstFetch = indexOfLine(lines, QStringLiteral("--执行任务："), linesBefore);
        if (!beforeStart) {
            QVERIFY(keptStored >= 0);
            QVERIFY(firstFetch > keptStored);
        }

        // Every record sent exactly once, and stored with the answer it got.
        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(sent.size(), records);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), records);
        const auto byCard = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(byCard.size(), records);
        for (const model::Persons& p : byCard) {
            QCOMPARE(p.Completed, qint64(1));
            QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Result));
            QVERIFY(!p.Jobid.isEmpty());
        }
    }
};

QTEST_MAIN(TestStoreFault)
#include "tst_storefault.moc"
