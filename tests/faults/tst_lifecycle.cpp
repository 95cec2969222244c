// Starting and quitting as the program does, in child processes over one folder: a second
// instance refuses without touching anything, a lock left by a killed instance is taken
// over, every quit signal stores the wave in flight and exits 0, and verdicts the store
// still refused at quit come back from the recovery file before anything is sent.
#include "model/inflight.h"
#include "model/recovery.h"
#include "model/sqlite.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/child.h"
#include "global/api.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "utils/instancelock.h"
#include "widgets/folderlock.h"
#include "utils/quitsignals.h"
#include "widgets/runsafety.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

namespace {

#ifdef Q_OS_WIN
// The session ends as Windows ends it: every top-level window of the process is asked
// (WM_QUERYENDSESSION), then told (WM_ENDSESSION); each message waits for its answer.
bool askToQuit(QProcess& child, int /*how: the session end is the only way here*/)
{
    struct Search {
        DWORD pid;
        QList<HWND> windows;
    } search{DWORD(child.processId()), {}};
    EnumWindows([](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid == s->pid)
            s->windows << hwnd;
        return TRUE;
    }, reinterpret_cast<LPARAM>(&search));
    if (search.windows.isEmpty())
        return false;
    for (HWND hwnd : search.windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 20000, &answer);
    }
    for (HWND hwnd : search.windows) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 60000, &answer);
    }
    return true;
}
#else
bool askToQuit(QProcess& child, int signalNumber)
{
    return ::kill(pid_t(child.processId()), signalNumber) == 0;
}
#endif

const QString& kKey = testsupport::kRunKey;

}  // namespace

class TestLifecycle : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;

    // What an ended child printed, with its closing line from the file it also writes it to.
    QString endedOutput(QProcess& child)
    {
        QString out = QString::fromUtf8(child.readAllStandardOutput());
        QFile closing(m_dir->file(QStringLiteral("lifechild-exit.txt")));
        if (closing.open(QIODevice::ReadOnly)) {
            const QString line = QString::fromUtf8(closing.readAll());
            if (!out.contains(line.trimmed()))
                out += line;
            closing.close();
            closing.remove();
        }
        return out;
    }

    void startChild(QProcess& child, const testsupport::ProviderSim& sim, const QString& mode,
                    const QString& prefs = QStringLiteral("prefs"), const QString& display = QString())
    {
        QFile::remove(m_dir->file(QStringLiteral("lifechild-exit.txt")));
        // What the caller set (the answer to the start-up question) is kept.
        const QProcessEnvironment given =
            child.processEnvironment().isEmpty() ? QProcessEnvironment::systemEnvironment() : child.processEnvironment();
        if (!display.isEmpty()) {
            // The real window on an X server of the test's own.
            QProcessEnvironment env = given;
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
            // libxkbcommon-x11 hands strndup a keymap name that is not NUL-terminated, which
            // is legal; the address sanitizer's strict string checks read past it anyway.
            if (env.contains(QStringLiteral("ASAN_OPTIONS")))
                env.insert(QStringLiteral("ASAN_OPTIONS"),
                           env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
            child.setProcessEnvironment(env);
        }
#ifdef Q_OS_WIN
        // Real windows (Wine draws them nowhere when headless): the session-end messages
        // go to windows.
        QProcessEnvironment env = given;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("windows"));
        child.setProcessEnvironment(env);
#endif
        testsupport::StartChild(child, QStringLiteral(FAULTS_LIFECHILD), sim, m_dir->path(), {mode}, prefs);
    }

    // A batch of that many records waiting at concurrency 5, for a child to run; false when
    // it could not be stored.
    static bool fillBatch(int records)
    {
        if (!testsupport::FillRecords(records).isEmpty())
            return false;
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        return true;
    }

    // Waits for the started child to get `requests` requests to the simulator out. Fails
    // the running test, with what the child said, when it ended first.
    static void waitForRequests(QProcess& child, const testsupport::ProviderSim& sim, int requests, int ms)
    {
        QVERIFY(child.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(sim.requests().size() >= requests || child.state() == QProcess::NotRunning, ms);
        QVERIFY2(child.state() == QProcess::Running, child.readAllStandardOutput().right(1500).constData());
    }

    // Runs a child to its end; returns its standard output, or a text saying how it failed.
    QString runToEnd(const testsupport::ProviderSim& sim, int expectedCode = 0)
    {
        QProcess child;
        startChild(child, sim, QStringLiteral("run"));
        // Bounded below the test function's own watchdog, so that a hang shows what the
        // child printed.
        const int budgetMs = qMin(90000 * testsupport::kSlowdown, 150000);
        if (!testsupport::RunsToEnd(child, budgetMs))
            return QStringLiteral("hung or not started: ") + QString::fromUtf8(child.readAllStandardOutput().right(3000));
        const QString out = endedOutput(child);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != expectedCode)
            return QStringLiteral("exit %1/%2: %3").arg(int(child.exitStatus())).arg(child.exitCode()).arg(out.right(1500));
        return out;
    }

    // Every record of the batch reached the provider exactly once and has its answer.
    void checkEachOnce(const testsupport::ProviderSim& sim, int records)
    {
        const QStringList sent = testsupport::SentIdcards(sim.requests());
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), sent.size());
        QCOMPARE(sent.size(), records);
        QString error;
        const auto stored = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const model::Persons& p : stored)
            QVERIFY2(p.Completed == 1 && (p.Result == "1" || p.Result == "2"), qPrintable(p.Idcard));
        model::ResetHandlesForTests();
    }

    // After a process ended mid-run: every request answered before the end has its verdict
    // and nothing is in flight; the next start asks nothing and finishes the batch with each
    // record sent once.
    void checkWaveStoredThenFinish(const testsupport::ProviderSim& sim, int records)
    {
        const QStringList sent = testsupport::SentIdcards(sim.requests());
        QVERIFY(sent.size() >= 10 && sent.size() < records);
        QString error;
        const auto stored = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString& id : sent)
            QVERIFY2(stored.value(id).Completed == 1, qPrintable(id));
        QVERIFY(model::ListMarked().value.isEmpty());
        model::ResetHandlesForTests();

        const QString rest = runToEnd(sim);
        QVERIFY2(rest.contains(QStringLiteral("EXIT 0 HELD 0")) && !rest.contains(QStringLiteral("ASKED")),
                 qPrintable(rest.right(1500)));
        checkEachOnce(sim, records);
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }  // names the settings' keys

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }

    void cleanup()
    {
        m_sim.reset();
        m_dir.reset();
    }

    // While another instance holds the folder, a start says so and leaves: no request,
    // no settings, the database byte for byte as it was.
    void secondInstanceRefuses()
    {
        QVERIFY(testsupport::FillRecords(10).isEmpty());
        testsupport::SetRunSettings(5, kKey);
        model::ResetHandlesForTests();
        const QByteArray before = testsupport::FileHash(m_dir->file("upload.db"));
        QVERIFY(!before.isEmpty());
        utils::InstanceLock other(m_dir->file("upload.db.lock"));
        QCOMPARE(other.state(), utils::InstanceLock::State::Held);

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        QProcess child;
        startChild(child, sim, QStringLiteral("run"), QStringLiteral("prefs-second"));
        QVERIFY(child.waitForFinished(30000));
        const QString out = endedOutput(child);
        QCOMPARE(child.exitCode(), 1);
        QVERIFY2(out.contains(QStringLiteral("INSTANCE-REFUSED ")
                              + widgets::SecondInstanceText().replace(QLatin1Char('\n'), QLatin1Char(' '))),
                 qPrintable(out));
        QCOMPARE(sim.requests().size(), 0);
        QCOMPARE(testsupport::FileHash(m_dir->file("upload.db")), before);
        QVERIFY(!QFile::exists(m_dir->file("upload.db-journal")));
        QVERIFY(!QDir(m_dir->file("prefs-second")).exists());
    }

    // kill -9 leaves the lock file behind; the system has dropped the lock with the
    // process, so the next start takes the folder over.
    void staleLockTakenOver()
    {
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        QProcess holder;
        startChild(holder, sim, QStringLiteral("hold"));
        QVERIFY(holder.waitForStarted(10000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("LOCKED"), 20000);
        {
            utils::InstanceLock second(m_dir->file("upload.db.lock"));
            QCOMPARE(second.state(), utils::InstanceLock::State::Busy);
        }
        holder.kill();
        QVERIFY(holder.waitForFinished(10000 * testsupport::kSlowdown));
        QVERIFY(QFile::exists(m_dir->file("upload.db.lock")));
        utils::InstanceLock next(m_dir->file("upload.db.lock"));
        QCOMPARE(next.state(), utils::InstanceLock::State::Held);
    }

    // A quit signal mid-wave: the wave's answers are stored, the program exits 0, nothing
    // is left in flight and the next start sends no record a second time.
    void quitSignalStoresWave_data()
    {
        QTest::addColumn<int>("signalNumber");
#ifdef Q_OS_WIN
        QTest::newRow("session end") << utils::QuitSignals::kSessionEnd;
#else
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
    }
    void quitSignalStoresWave()
    {
        QFETCH(int, signalNumber);
        const int records = 40;
        QVERIFY(fillBatch(records));

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({"--latency-ms", "300"}, &error), qPrintable(error));
        QProcess child;
        startChild(child, sim, QStringLiteral("run"));
        waitForRequests(child, sim, 7, 20000);  // in the second wave, with its requests out
        if (QTest::currentTestFailed())
            return;
        QVERIFY(askToQuit(child, signalNumber));
#ifdef Q_OS_WIN
        // Windows may end the process as soon as WM_ENDSESSION is answered: by then every
        // request that went out has its verdict stored.
        {
            const QStringList sent = testsupport::SentIdcards(sim.requests());
            QString error;
            const auto stored = testsupport::RecordsByIdcard(&error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            for (const QString& id : sent)
                QVERIFY2(stored.value(id).Completed == 1, qPrintable(id));
            model::ResetHandlesForTests();
        }
#endif
        QVERIFY(child.waitForFinished(40000));
        const QString out = endedOutput(child);
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("EXIT 0 HELD 0")), qPrintable(out.right(1500)));

        checkWaveStoredThenFinish(sim, records);
    }

    // The X server goes away mid-wave (a logout): Qt's xcb plugin ends the process with
    // exit(). The wave in flight is stored before the process goes, it does not abort, and
    // the next start sends no record a second time.
    void xServerGoneStoresWave()
    {
#ifdef Q_OS_WIN
        QSKIP("an X server going away is Linux's session end; Windows' is the session-end row of quitSignalStoresWave");
#endif
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QProcess xserver;
        // -displayfd 1: the server picks a free display and writes its number to stdout.
        xserver.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1280x1024x24")});
        QVERIFY(xserver.waitForStarted(10000));
        QByteArray number;
        QTRY_VERIFY_WITH_TIMEOUT((number += xserver.readAllStandardOutput()).contains('\n'), 20000);
        const QString display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

        const int records = 40;
        QVERIFY(fillBatch(records));
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({"--latency-ms", "300"}, &error), qPrintable(error));
        QProcess child;
        startChild(child, sim, QStringLiteral("run"), QStringLiteral("prefs"), display);
        waitForRequests(child, sim, 7, 30000);  // in the second wave, with its requests out
        if (QTest::currentTestFailed())
            return;
        xserver.kill();
        QVERIFY(xserver.waitForFinished(10000));
        QVERIFY(child.waitForFinished(40000));
        const QString out = endedOutput(child);
        // An abort (a joinable thread met by exit()) is a crash exit with SIGABRT, 134 in a shell.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(out.right(1500)));
        QVERIFY2(child.exitCode() != 134, qPrintable(out.right(1500)));
        QVERIFY2(!out.contains(QStringLiteral("EXIT ")), "the window's own quit ran, not exit()");

        checkWaveStoredThenFinish(sim, records);
    }

    // Every question about records that may cost a second payment waits for a button:
    // Esc, the close box, a quit signal or a kill while it is open decide nothing (marks
    // and verdicts as they were, no request), and the next start (or "开始") asks the
    // same again. A quit signal ends the program within two seconds, exit 0, also at the
    // question shown before the event loop runs.
    void questionWaitsForAButton_data()
    {
        QTest::addColumn<QString>("question");  // how the records were left
        QTest::addColumn<QString>("action");
        for (const char* question : {"interrupted", "undelivered", "uncertain"})
            for (const char* action : {"esc", "close", "SIGTERM", "SIGINT", "SIGHUP", "kill"})
                QTest::addRow("%s, %s", question, action) << QString::fromLatin1(question) << QString::fromLatin1(action);
    }
    void questionWaitsForAButton()
    {
#ifdef Q_OS_WIN
        QSKIP("quit signals are POSIX, and under Wine a child's standard output, which carries the question lines, is lost");
#else
        QFETCH(QString, question);
        QFETCH(QString, action);
        QVERIFY(testsupport::FillRecords(10).isEmpty());
        testsupport::SetRunSettings(5, kKey);
        const QList<qint64> ids{2, 4, 6};
        QString expected;  // the question's text
        if (question == QLatin1String("interrupted")) {
            QCOMPARE(model::MarkInFlight(ids).error, QString());
            expected = QStringLiteral("interruptedBox 上次程序中断时，有 3 条记录的请求可能已经发出");
        } else {
            const bool undelivered = question == QLatin1String("undelivered");
            for (qint64 id : ids) {
                model::Persons person;
                person.Id = id;
                const auto stored = model::UpdateResult({QStringLiteral("处理失败"), QStringLiteral("网络故障"), QString()}, person,
                                                        undelivered ? model::Delivery::Undelivered : model::Delivery::Uncertain);
                QVERIFY2(stored.ok() && stored.value == 1, qPrintable(stored.error));
            }
            expected = QStringLiteral("askOnlyBox ")
                       + (undelivered ? widgets::UndeliveredQuestion(3) : widgets::UncertainQuestion(3))
                             .replace(QLatin1Char('\n'), QLatin1Char(' '));
        }
        model::ResetHandlesForTests();
        auto snapshot = [] {
            return testsupport::Sqlite3(QStringLiteral("SELECT id, state FROM in_flight ORDER BY id; "
                                                       "SELECT id, completed, result, msg FROM data_source ORDER BY id;"));
        };
        const QString before = snapshot();

        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({}, &error), qPrintable(error));
        for (int start = 0; start < 2; ++start) {
            // The second start only shows that the same question comes again.
            const QString poke = start == 0 && (action == QLatin1String("esc") || action == QLatin1String("close"))
                                     ? action
                                     : QStringLiteral("watch");
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("IDV_TEST_POKE"), poke);
            QProcess child;
            child.setProcessEnvironment(env);
            startChild(child, sim, QStringLiteral("run"));
            QVERIFY(child.waitForStarted(10000));
            QByteArray said;
            const QByteArray line = QByteArrayLiteral("QUESTION ") + expected.toUtf8();
            QTRY_VERIFY2_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains(line)
                                          || child.state() == QProcess::NotRunning,
                                      said.right(1500).constData(), 20000 * testsupport::kSlowdown);
            QVERIFY2(said.contains(line), said.right(1500).constData());
            if (poke != QLatin1String("watch")) {
                QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("STILL-OPEN"), 10000);
                QVERIFY2(said.contains("STILL-OPEN " + expected.section(QLatin1Char(' '), 0, 0).toUtf8() + " 1"),
                         said.right(1500).constData());
            }
            QElapsedTimer ended;
            ended.start();
            if (start == 0 && action == QLatin1String("kill")) {
                child.kill();
                QVERIFY(child.waitForFinished(10000 * testsupport::kSlowdown));
                QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            } else {
                const int sig = action == QLatin1String("SIGINT") ? SIGINT : action == QLatin1String("SIGHUP") ? SIGHUP : SIGTERM;
                QVERIFY(::kill(pid_t(child.processId()), start == 0 ? sig : SIGTERM) == 0);
                QVERIFY2(child.waitForFinished(10000 * testsupport::kSlowdown), said.right(1500).constData());
                said += child.readAllStandardOutput();
                QCOMPARE(child.exitStatus(), QProcess::NormalExit);
                QCOMPARE(child.exitCode(), 0);
                QVERIFY2(ended.elapsed() < 2000 * testsupport::kSlowdown, qPrintable(QString::number(ended.elapsed())));
            }
            QVERIFY2(!said.contains("RUN-STARTED"), said.right(1500).constData());
            QCOMPARE(snapshot(), before);
            QCOMPARE(sim.requests().size(), 0);
        }
#endif
    }

    // The store refuses writes (another process holds its lock) and the operator quits
    // anyway: the held answers go to the owner-only recovery file; once the lock is gone,
    // the next start stores them before anything else, asks nothing and sends none of
    // their records again.
    void heldVerdictsSurviveQuit()
    {
        heldAtQuit();
        if (QTest::currentTestFailed())
            return;
        const QString recovery = m_dir->file(QString::fromLatin1(model::kRecoveryPath));
        const QString rest = runToEnd(*m_sim);
        QVERIFY2(rest.contains(QStringLiteral("EXIT 0 HELD 0")) && !rest.contains(QStringLiteral("ASKED")),
                 qPrintable(rest.right(1500)));
        QVERIFY(!QFile::exists(recovery));
        checkEachOnce(*m_sim, 20);
    }

    // The recovery file cut to two thirds (a full disk, a power cut): the next start keeps
    // it, moved aside with the time in its name, stores every verdict still complete in it
    // and sends none of their records again; only the records whose verdicts were cut off
    // are asked about (here kept as unknown), and the rest of the batch is sent once.
    void damagedRecoveryFileKeptAndRead()
    {
        heldAtQuit();
        if (QTest::currentTestFailed())
            return;
        const QString recovery = m_dir->file(QString::fromLatin1(model::kRecoveryPath));
        QFile file(recovery);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        const QJsonArray verdicts = QJsonDocument::fromJson(whole).object().value("verdicts").toArray();
        QCOMPARE(verdicts.size(), 5);
        const qsizetype cut = whole.size() * 2 / 3;
        QVERIFY(whole.indexOf("\"unsent\"") < whole.indexOf("\"verdicts\"") && whole.indexOf("\"verdicts\"") < cut);
        // A verdict survives the cut when its object ends before it ("state" is its last member).
        QHash<QString, QJsonObject> kept;  // by id card
        QSet<QString> lost;
        for (const QJsonValue& v : verdicts) {
            const qint64 id = v.toObject().value("id").toInteger();
            const qsizetype at = whole.indexOf("\"id\": " + QByteArray::number(id) + ",");
            const qsizetype end = whole.indexOf('}', whole.indexOf("\"state\":", at));
            if (end < cut)
                kept.insert(testsupport::IdcardFor(int(id)), v.toObject());
            else
                lost << testsupport::IdcardFor(int(id));
        }
        QVERIFY2(!kept.isEmpty() && !lost.isEmpty(), "the cut falls between the verdicts");
        const QByteArray damaged = whole.left(cut);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("IDV_TEST_INTERRUPTED"), QStringLiteral("keep"));
        child.setProcessEnvironment(env);
        startChild(child, *m_sim, QStringLiteral("run"));
        const bool finished = child.waitForFinished(qMin(90000 * testsupport::kSlowdown, 150000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        if (!finished)
            child.kill();
        QVERIFY2(finished, qPrintable(out.right(1500)));
        QVERIFY2(out.contains(QStringLiteral("EXIT 0 HELD 0")), qPrintable(out.right(1500)));
        QVERIFY2(out.contains(QStringLiteral("ASKED %1").arg(lost.size())), qPrintable(out.right(1500)));

        // Moved aside, not removed: beside the database, owner-only, as it was found.
        QVERIFY(!QFile::exists(recovery));
        const QStringList aside = QDir(m_dir->path()).entryList({QStringLiteral("upload.db.recovery.*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^upload\\.db\\.recovery\\.\\d{8}-\\d{6}\\.damaged$")).match(aside.first()).hasMatch(),
                 qPrintable(aside.first()));
        QVERIFY2(out.contains(QDir::toNativeSeparators(m_dir->file(aside.first()))), "the operator is told where");
#ifndef Q_OS_WIN  // Windows: the file takes the per-user ACL of its folder, no POSIX mode
        QCOMPARE(QFile::permissions(m_dir->file(aside.first())) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
#endif
        QCOMPARE(testsupport::FileHash(m_dir->file(aside.first())), QCryptographicHash::hash(damaged, QCryptographicHash::Sha256));

        // Each record reached the provider once: the 5 of the first wave before the quit,
        // the other 15 now; the readable verdicts are the provider's answers.
        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(sent.size(), 20);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), 20);
        QString error;
        const auto stored = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            const model::Persons p = stored.value(it.key());
            QCOMPARE(p.Completed, qint64(1));
            QCOMPARE(p.Result, it.value().value("result").toString());
            QCOMPARE(p.Jobid, it.value().value("jobid").toString());
        }
        for (const QString& card : lost)
            QCOMPARE(stored.value(card).Msg, QString::fromUtf8(model::kUnknownMessage));
        QVERIFY(model::ListMarked().value.isEmpty());
        model::ResetHandlesForTests();
    }

private:
    std::unique_ptr<testsupport::ProviderSim> m_sim;

    // 20 records; the store is locked while the first wave (5) is out and the program gets
    // SIGTERM: the 5 paid answers go to the recovery file.
    void heldAtQuit()
    {
        const int records = 20;
        QVERIFY(fillBatch(records));

        m_sim = std::make_unique<testsupport::ProviderSim>();
        testsupport::ProviderSim& sim = *m_sim;
        QString error;
        QVERIFY2(sim.start({"--latency-ms", "400"}, &error), qPrintable(error));
        QProcess child;
        startChild(child, sim, QStringLiteral("run"));
        waitForRequests(child, sim, 5, 20000);  // the first wave is out
        if (QTest::currentTestFailed())
            return;
        auto locker = model::Connection::Open(QStringLiteral("./upload.db"));
        QVERIFY2(locker.ok(), qPrintable(locker.error));
        QCOMPARE(locker.value->exec("BEGIN EXCLUSIVE;"), QString());
#ifdef Q_OS_WIN
        QVERIFY(askToQuit(child, utils::QuitSignals::kSessionEnd));
#else
        QVERIFY(askToQuit(child, SIGTERM));
#endif
        QVERIFY(child.waitForFinished(60000));
        const QString out = endedOutput(child);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("EXIT 0 HELD 5")), qPrintable(out.right(1500)));
        const QString recovery = m_dir->file(QString::fromLatin1(model::kRecoveryPath));
        QVERIFY(QFile::exists(recovery));
#ifndef Q_OS_WIN  // no POSIX modes: the file takes the per-user ACL of its folder
        QCOMPARE(QFile::permissions(recovery) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
        QCOMPARE(locker.value->exec("ROLLBACK;"), QString());
        locker.value.reset();
        QCOMPARE(sim.requests().size(), 5);
        model::ResetHandlesForTests();
    }
};

QTEST_GUILESS_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
