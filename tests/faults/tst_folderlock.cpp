// One instance per database, however it is reached: a start is refused while another
// instance uses the same database file through a symbolic link, when the lock file is a
// link (its target is never touched) or cannot be locked at all, and the lock is held
// until the last write of a quitting instance is done.
#include "global/api.h"
#include "model/database.h"
#include "model/sqlite.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/child.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "utils/databaselock.h"
#include "utils/instancelock.h"
#include "utils/workbookreader.h"
#include "widgets/folderlock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString& kKey = testsupport::kRunKey;

}  // namespace

class TestFolderLock : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;

    void startChild(QProcess& child, const testsupport::ProviderSim& sim, const QString& folder, const QString& mode)
    {
        testsupport::StartChild(child, QStringLiteral(FAULTS_LIFECHILD), sim, folder, {mode});
    }

    // Starts the program in folder with mode "run"; it must refuse: exit 1 after its
    // dialog, whose text contains said, nothing sent.
    void expectRefused(const testsupport::ProviderSim& sim, const QString& folder, const QString& said)
    {
        QProcess child;
        startChild(child, sim, folder, QStringLiteral("run"));
        QVERIFY(child.waitForStarted(10000));
        if (!testsupport::RunsToEnd(child, 60000 * testsupport::kSlowdown))
            QFAIL(qPrintable(QStringLiteral("the start was not refused: ")
                             + QString::fromUtf8(child.readAllStandardOutput().right(1500))));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 1 && out.contains(QStringLiteral("INSTANCE-REFUSED ")), qPrintable(out.right(1500)));
        QVERIFY2(out.contains(QString(said).replace(QLatin1Char('\n'), QLatin1Char(' '))), qPrintable(out.right(1500)));
        QCOMPARE(sim.requests().size(), 0);
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }  // names the settings' keys

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }

    void cleanup() { m_dir.reset(); }

    // Folder "linked" reaches the batch of the work folder through upload.db, a symbolic
    // link. Whichever folder starts first, the other one is refused: both would send the
    // same waiting records.
    void linkedDatabaseOneInstance_data()
    {
        QTest::addColumn<bool>("linkedFirst");
        QTest::newRow("the folder with the file second") << true;
        QTest::newRow("the folder with the link second") << false;
    }
    void linkedDatabaseOneInstance()
    {
#ifdef Q_OS_WIN
        QSKIP("symbolic links need privileges on Windows");
#else
        QFETCH(bool, linkedFirst);
        QVERIFY(testsupport::FillRecords(20).isEmpty());
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        const QString linked = m_dir->file("linked");
        QVERIFY(QDir().mkpath(linked));
        QVERIFY(QFile::link(m_dir->file("upload.db"), QDir(linked).filePath(QStringLiteral("upload.db"))));
        const QByteArray before = testsupport::FileHash(m_dir->file("upload.db"));

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        QProcess holder;
        startChild(holder, sim, linkedFirst ? linked : m_dir->path(), QStringLiteral("hold"));
        QVERIFY(holder.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("LOCKED"), 20000);

        expectRefused(sim, linkedFirst ? m_dir->path() : linked,
                      widgets::DatabaseInUseText(QFileInfo(m_dir->file("upload.db")).canonicalFilePath()));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(testsupport::FileHash(m_dir->file("upload.db")), before);
        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
#endif
    }

    // The database lock is on the file, not on its name: a symbolic link or a second hard
    // link to the same file finds it taken; another file does not.
    void databaseLockOnTheFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("busy");
        QTest::newRow("symbolic link") << QStringLiteral("link") << true;
        QTest::newRow("hard link") << QStringLiteral("hard") << true;
        QTest::newRow("another database") << QStringLiteral("other") << false;
    }
    void databaseLockOnTheFile()
    {
        QFETCH(QString, how);
        QFETCH(bool, busy);
#ifdef Q_OS_WIN
        if (how != QLatin1String("other"))
            QSKIP("symbolic and hard links need privileges or NTFS on Windows");
#endif
        const QString db = m_dir->file("upload.db");
        const QString other = m_dir->file("other.db");
        utils::DatabaseLock first(db);
        QCOMPARE(first.state(), utils::DatabaseLock::State::Held);
        if (how == QLatin1String("link"))
            QVERIFY(QFile::link(db, other));
#ifndef Q_OS_WIN
        else if (how == QLatin1String("hard"))
            QCOMPARE(::link(QFile::encodeName(db).constData(), QFile::encodeName(other).constData()), 0);
#endif
        utils::DatabaseLock second(other);
        QCOMPARE(second.state(), busy ? utils::DatabaseLock::State::Busy : utils::DatabaseLock::State::Held);
        if (how == QLatin1String("link"))
            QCOMPARE(second.realPath(), QFileInfo(db).canonicalFilePath());
    }

    // SQLite's own locks work beside the database lock (another process still meets a
    // write lock of ours), and SQLite closing its descriptors leaves the database lock in
    // place.
    void sqliteLocksBesideTheLock()
    {
        QVERIFY(testsupport::FillRecords(3).isEmpty());
        model::ResetHandlesForTests();
        utils::DatabaseLock held(QStringLiteral("./upload.db"));
        QCOMPARE(held.state(), utils::DatabaseLock::State::Held);
        {
            auto writer = model::Connection::Open(QStringLiteral("./upload.db"));
            QVERIFY2(writer.ok(), qPrintable(writer.error));
            QCOMPARE(writer.value->exec("BEGIN EXCLUSIVE;"), QString());
            const QString refused = testsupport::Sqlite3(QStringLiteral("update data_source set msg = 'x';"));
            QVERIFY2(refused.contains(QStringLiteral("locked")), qPrintable(refused));
            QCOMPARE(writer.value->exec("ROLLBACK;"), QString());
            for (int i = 0; i < 3; ++i) {
                auto reader = model::Connection::Open(QStringLiteral("./upload.db"));
                QVERIFY2(reader.ok(), qPrintable(reader.error));
                QCOMPARE(reader.value->exec("SELECT count(*) FROM data_source;"), QString());
            }
        }
        QCOMPARE(testsupport::Sqlite3(QStringLiteral("update data_source set msg = 'y';")), QString());
        utils::DatabaseLock second(QStringLiteral("./upload.db"));
        QCOMPARE(second.state(), utils::DatabaseLock::State::Busy);
    }

    // upload.db.lock is a symbolic link or a folder: the start is refused and whatever the
    // name points at stays exactly as it was (a missing target is not created).
    void lockFileNotAFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << QStringLiteral("file");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("folder of that name") << QStringLiteral("folder");
    }
    void lockFileNotAFile()
    {
        QFETCH(QString, kind);
#ifdef Q_OS_WIN
        if (kind != QLatin1String("folder"))
            QSKIP("symbolic links need privileges on Windows");
#endif
        QVERIFY(testsupport::FillRecords(10).isEmpty());
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        const QString lockPath = m_dir->file("upload.db.lock");
        const QString target = m_dir->file("notes.txt");
        const QByteArray notes("the operator's own notes\n");
        if (kind == QLatin1String("file")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(notes);
            f.close();
        }
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(lockPath));
        else
            QVERIFY(QFile::link(target, lockPath));

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        expectRefused(sim, m_dir->path(), QStringLiteral("无法锁定 upload.db.lock："));
        if (QTest::currentTestFailed())
            return;
        if (kind == QLatin1String("file")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), notes);
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            QVERIFY(QFileInfo(lockPath).isDir());
        }
    }

    // upload.db cannot be locked: the start is refused, and a dangling link's target is
    // not created.
    void databaseCannotBeLocked_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a folder of that name") << QStringLiteral("folder");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }
    void databaseCannotBeLocked()
    {
        QFETCH(QString, kind);
#ifdef Q_OS_WIN
        if (kind != QLatin1String("folder"))
            QSKIP("symbolic links need privileges on Windows");
#endif
        const QString db = m_dir->file("upload.db");
        const QString target = m_dir->file("elsewhere.db");
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(db));
        else
            QVERIFY(QFile::link(target, db));
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        expectRefused(sim, m_dir->path(), QStringLiteral("无法锁定 upload.db："));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(QFileInfo::exists(target), false);
        QCOMPARE(QFileInfo(db).isDir(), kind == QLatin1String("folder"));
    }

    // A quit signal while an export is being written: the lock goes only once the
    // workbook is complete; a start that took the folder earlier would clear or change
    // the records under a half-written export.
    void lockHeldUntilExportWritten()
    {
#ifdef Q_OS_WIN
        QSKIP("a quit signal is POSIX; Windows ends the program through the session end");
#else
        const int records = 50000;
        QVERIFY(testsupport::FillRecords(records).isEmpty());
        QCOMPARE(testsupport::Sqlite3(QStringLiteral("update data_source set completed = 1, result = '1';")), QString());
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        const QString exported = m_dir->file("export.xlsx");

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        QProcess child;
        startChild(child, sim, m_dir->path(), QStringLiteral("export"));
        QVERIFY(child.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("EXPORTING"), 30000);
        QVERIFY(::kill(pid_t(child.processId()), SIGTERM) == 0);

        // The first moment the lock is free, the export must be complete.
        bool exportedAtRelease = false;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            utils::InstanceLock probe(m_dir->file("upload.db.lock"));
            if (probe.state() == utils::InstanceLock::State::Held) {
                exportedAtRelease = QFileInfo::exists(exported);
                break;
            }
            QVERIFY2(clock.elapsed() < 60000 * testsupport::kSlowdown, "the lock was never released");
            QTest::qWait(2);
        }
        QVERIFY(child.waitForFinished(60000));
        said += child.readAllStandardOutput();
        QVERIFY2(child.exitCode() == 0 && said.contains("EXIT 0"), said.right(1500).constData());
        QVERIFY2(exportedAtRelease, "the lock was released before the export was written");
        const utils::Result<utils::Sheet> sheet = utils::ReadFirstSheet(exported);
        QVERIFY2(sheet.ok(), qPrintable(sheet.error));
        QCOMPARE(sheet.value.rows.size(), records + 1);
#endif
    }
};

QTEST_GUILESS_MAIN(TestFolderLock)
#include "tst_folderlock.moc"
