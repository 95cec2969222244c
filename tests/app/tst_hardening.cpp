// The running program is not dumpable: no core file, no ptrace attach and no
// /proc/<pid>/mem for other processes of its user, unless IDV_ALLOW_CORE_DUMPS=1.
// The kernel gives the /proc/<pid> entries of a non-dumpable process to root, so the
// program runs under an unprivileged user (nobody when the test runs as root) and the
// owner of its /proc/<pid>/status tells the flag. On Windows a crash ends the program at
// once, without a crash report or a debugger.
#include "support/child.h"
#include "utils/processguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#ifdef Q_OS_LINUX
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

uid_t runUid()
{
    return ::geteuid() == 0 ? kNobody : ::geteuid();
}

// The real uid from /proc/<pid>/status ("Uid:" line), or -1.
qint64 statusUid(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("Uid:"))
            return line.mid(4).simplified().split(' ').value(0).toLongLong();
    return -1;
}

qint64 procOwner(qint64 pid)
{
    struct stat st {};
    const QByteArray path = QStringLiteral("/proc/%1/status").arg(pid).toLocal8Bit();
    return ::stat(path.constData(), &st) == 0 ? qint64(st.st_uid) : -1;
}

}  // namespace
#endif

class TestHardening : public QObject {
    Q_OBJECT

private slots:
    void notDumpable_data()
    {
        QTest::addColumn<bool>("allowDumps");
        QTest::newRow("default") << false;
        QTest::newRow("IDV_ALLOW_CORE_DUMPS=1") << true;
    }
    void notDumpable()
    {
#ifndef Q_OS_LINUX
        QSKIP("core dumps and /proc/<pid> are Linux's; on Windows crashes end at once (crashEndsAtOnce)");
#else
        QFETCH(bool, allowDumps);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.remove(QString::fromLatin1(utils::kAllowCoreDumpsVar));
        if (allowDumps)
            env.insert(QString::fromLatin1(utils::kAllowCoreDumpsVar), QStringLiteral("1"));

        QProcess app;
        app.setProgram(QStringLiteral(IDV_APP));
        app.setWorkingDirectory(dir.path());
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        if (::geteuid() == 0) {
            app.setChildProcessModifier([] {
                // An unprivileged user, so that the kernel's ownership rule shows.
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                    ::_exit(97);
            });
        }
        app.start();
        QVERIFY(app.waitForStarted(10000));
        // Start-up has run past the hardening once the first start creates the table.
        QByteArray output;
        const bool up = QTest::qWaitFor(
            [&] {
                output += app.readAll();
                return output.contains("InitDatabase:") || app.state() == QProcess::NotRunning;
            },
            30000);
        const qint64 pid = app.processId();
        const qint64 uid = statusUid(pid);
        const qint64 owner = procOwner(pid);
        app.kill();
        app.waitForFinished(10000);
        QVERIFY2(up && output.contains("InitDatabase:"), output.constData());
        QCOMPARE(uid, qint64(runUid()));
        QCOMPARE(owner, allowDumps ? qint64(runUid()) : qint64(0));
#endif
    }

    // Left to the system, a crash on Windows goes to Windows Error Reporting (a dump of the
    // memory, AppKeys and personal data in it, and a box that waits) or to a debugger (Wine
    // starts one, which waits too). Hardened, the process ends at once with the fault's code.
    void crashEndsAtOnce()
    {
#ifndef Q_OS_WIN
        QSKIP("Linux: a crash of a non-dumpable process leaves no core (notDumpable)");
#else
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QString::fromLatin1(utils::kAllowCoreDumpsVar));
        child.setProcessEnvironment(env);
        child.setProgram(QStringLiteral(IDV_CRASHCHILD));
        child.setProcessChannelMode(QProcess::MergedChannels);
        testsupport::StartProcess(child);
        const auto reap = qScopeGuard([&child] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(10000);
            }
        });
        QVERIFY2(child.waitForFinished(30000), "the crash waits for something: a report or a debugger");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(quint32(child.exitCode()), quint32(EXCEPTION_ACCESS_VIOLATION));
        QCOMPARE(child.readAll(), QByteArray());
#endif
    }
};

QTEST_GUILESS_MAIN(TestHardening)
#include "tst_hardening.moc"
