// The running program is not dumpable: no core file, no ptrace attach and no
// /proc/<pid>/mem for other processes of its user, unless IDV_ALLOW_CORE_DUMPS=1.
// The kernel gives the /proc/<pid> entries of a non-dumpable process to root, so the
// program runs under an unprivileged user (nobody when the test runs as root) and the
// owner of its /proc/<pid>/status tells the flag.
#include "utils/processguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
        QSKIP("core dumps and /proc/<pid> are Linux's; the Windows build makes no such call (docs/windows.md)");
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
};

QTEST_GUILESS_MAIN(TestHardening)
#include "tst_hardening.moc"
