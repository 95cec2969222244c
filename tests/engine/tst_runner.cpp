// The batch runner against the provider simulator on loopback: waves, pauses, ends, and
// the promise that no record is sent twice.
#include "global/api.h"
#include "global/function.h"
#include "global/runstate.h"
#include "model/database.h"
#include "model/inflight.h"
#include "model/sentwave.h"
#include "model/sqlite.h"
#include "support/batch.h"
#include "support/dialogs.h"
#include "support/hostprocess.h"
#include "support/logcapture.h"
#include "support/providersim.h"
#include "support/runrecorder.h"
#include "support/workdir.h"
#include "utils/httprequest.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#include <tlhelp32.h>
#endif

Q_DECLARE_METATYPE(global::RunState)

namespace {
const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

// Ids of this process's threads: /proc/self/task, or the system's thread list on Windows.
// Compared as sets, not counted: Windows (and Wine) run thread-pool threads of their own
// that come and go at any time, so only a thread that was not there before says something.
QSet<quint64> threadIds()
{
    QSet<quint64> ids;
#ifdef Q_OS_WIN
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId())
            ids.insert(t.th32ThreadID);
    CloseHandle(snap);
#else
    for (const QString& name : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        ids.insert(name.toULongLong());
#endif
    return ids;
}

// A "VmRSS"/"VmHWM" figure of this process from /proc/self/status, in KiB; -1 if absent.
qint64 residentKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
}  // namespace

class TestRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    testsupport::LogCapture m_log;
    std::unique_ptr<testsupport::RunnerFixture> m_screen;  // the runner and its screen

    void startSim(const QStringList& flags)
    {
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing(flags, &error), qPrintable(error));
    }

    void fill(int records, int concurrency)
    {
        const QString error = testsupport::FillRecords(records);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        testsupport::SetRunSettings(concurrency, kKey);
    }

private slots:
    void initTestCase()
    {
        m_screen = std::make_unique<testsupport::RunnerFixture>();
    }

    void init()
    {
        m_dir = std::make_unique<testsupport::SettingsDir>();
        testsupport::SetRunDefaults(m_screen->screen());
        global::SetRunProgress(0);  // each run must set the bar itself
        m_log.clear();
    }

    void cleanup()
    {
        const bool idle = m_screen->waitForRunners();
        testsupport::CloseAllDialogs();
        m_sim.reset();
        m_dir.reset();
        QVERIFY(idle);
    }

    void waves_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QStringList>("events");
        const QStringList end{"allFetched", "left:end", "ended"};
        QTest::newRow("12 at 5") << 12 << 5 << 15 << QStringList{"waveDone:5", "waveDone:5", "waveDone:2"} + end;
        QTest::newRow("10 at 5: an empty third wave ends it")
            << 10 << 5 << 15 << QStringList{"waveDone:5", "waveDone:5", "waveDone:0"} + end;
        QTest::newRow("3 at 1") << 3 << 1 << 15 << QStringList{"waveDone:1", "waveDone:1", "waveDone:1", "waveDone:0"} + end;
        // Past the first page the list shows page 1 afresh, once.
        QTest::newRow("12 at 5, pages of 4")
            << 12 << 5 << 4
            << QStringList{"waveDone:5", "firstPageDone:4", "waveDone:5", "waveDone:2", "allFetched", "left:end", "ended"};
    }
    void waves()
    {
        QFETCH(int, records);
        QFETCH(int, concurrency);
        QFETCH(int, pageSize);
        QFETCH(QStringList, events);
        startSim({});
        fill(records, concurrency);
        m_screen->screen().setPageSize(pageSize);
        QVERIFY(m_screen->startAndWait());

        QCOMPARE(m_screen->lastRun()->events(), events);
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QTRY_COMPARE(m_screen->screen().runBar->value(), 1000);  // in tenths of a percent
        QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|任务执行结束，请及时导出数据")));
        QCOMPARE(model::CompletedCount().value, qint64(records));

        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(sent.size(), records);
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()).size(), records);  // nobody twice
        if (concurrency == 1) {
            QStringList ascending;
            for (int i = 1; i <= records; ++i)
                ascending << testsupport::IdcardFor(i);
            QCOMPARE(sent, ascending);
        }
        // Each request carried its own record's name with its own card.
        for (const QJsonValue& v : m_sim->requests()) {
            const QUrlQuery q(v.toObject().value("query").toString());
            const int i = q.queryItemValue("idcard").right(8).toInt();
            QCOMPARE(q.queryItemValue("realname", QUrl::FullyDecoded), QStringLiteral("张%1").arg(i));
            QCOMPARE(q.queryItemValue("key"), kKey);
        }
        const auto stored = model::ExportDataList();
        QVERIFY(stored.ok());
        for (const model::Persons& p : stored.value) {
            QCOMPARE(p.Completed, qint64(1));
            QVERIFY(p.Result == "1" || p.Result == "2");
            QVERIFY(!p.Jobid.isEmpty());
        }
    }

    void pauseMidWave_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<global::RunState>("endState");
        QTest::addColumn<int>("completed");
        QTest::newRow("full wave stops after it") << 12 << global::RunState::Pause << 5;
        QTest::newRow("short wave still ends the batch") << 3 << global::RunState::End << 3;
    }
    void pauseMidWave()
    {
        QFETCH(int, records);
        QFETCH(global::RunState, endState);
        QFETCH(int, completed);
        startSim({"--latency-ms", "400"});
        fill(records, 5);
        m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        m_screen->runner().pause(QStringLiteral("当前任务已暂停"));
        QVERIFY(m_screen->waitForRunners());
        QCOMPARE(global::GetRunState(), endState);
        QCOMPARE(model::CompletedCount().value, qint64(completed));
        QTRY_COMPARE(m_screen->screen().runBar->value(), completed * 1000 / records);
        QCOMPARE(m_sim->requests().size(), completed);
    }

    void accountWideCodePausesAfterFirstWave()
    {
        startSim({"--error-10001-after", "0"});
        fill(12, 5);
        QVERIFY(m_screen->startAndWait());
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        // Each worker of the wave paused it; the runner stopped after that one wave.
        QCOMPARE(m_screen->lastRun()->events().filter(QRegularExpression(QStringLiteral("^paused:10001:"))).size(), 5);
        QCOMPARE(m_screen->lastRun()->runnerEvents(), (QStringList{"waveDone:5", "left:pause", "stoppedPaused"}));
        QCOMPARE(model::CompletedCount().value, qint64(5));
        const auto page = model::GetDataList(5, 1);
        QVERIFY(page.ok());
        for (const model::Persons& p : page.value.records) {
            QCOMPARE(p.Result, QStringLiteral("查询失败"));
            QVERIFY(p.Msg.startsWith("10001:"));
        }
    }

    void queueFailurePausesWithDialog()
    {
        startSim({});
        fill(4, 5);
        const testsupport::HostRun sqlite = testsupport::RunHostProgram("sqlite3", {"upload.db", "ALTER TABLE data_source RENAME TO moved;"}, 10000);
        QVERIFY2(sqlite.finished, sqlite.err.constData());
        QCOMPARE(sqlite.exitCode, 0);
        model::ResetHandlesForTests();
        QVERIFY(m_screen->startAndWait());
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QTRY_VERIFY(!testsupport::MessageTexts().filter(QRegularExpression(QStringLiteral("^Error\\|任务查询异常："))).isEmpty());
        QCOMPARE(m_sim->requests().size(), 0);
        const QStringList events = m_screen->lastRun()->events();
        QCOMPARE(events.size(), 3);
        QVERIFY2(events.at(0).startsWith(QStringLiteral("queueFailed:")), qPrintable(events.at(0)));
        QCOMPARE(events.mid(1), (QStringList{"left:pause", "stoppedPaused"}));
    }

    // A start confirmed while the paused runner still finishes its wave: never two
    // runners, never a record sent twice.
    void restartDuringPausedWave()
    {
        startSim({"--latency-ms", "300"});
        fill(12, 5);
        const std::shared_ptr<testsupport::RunRecorder> first = m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        m_screen->runner().pause(QStringLiteral("当前任务已暂停"));
        QVERIFY(m_screen->startAndWait());
        // The superseded runner finished its wave; only the newer one reports the end.
        QVERIFY2(!first->events().contains(QStringLiteral("ended")), qPrintable(first->events().join(' ')));
        QCOMPARE(m_screen->lastRun()->events().last(), QStringLiteral("ended"));
        QCOMPARE(m_screen->lastRun()->events().count(QStringLiteral("ended")), 1);
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(model::CompletedCount().value, qint64(12));
        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(sent.size(), 12);
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()).size(), 12);
        // Only the newer runner reports the end.
        QTRY_VERIFY(testsupport::MessageTexts().count(QStringLiteral("提示|任务执行结束，请及时导出数据")) == 1);
    }

    // Answers far longer than any verdict, in a wave with ordinary ones: each is read up to
    // the cap only and fails its record as a transport failure, which pauses the run after
    // the wave (the other records of the wave still get their verdicts). Memory stays
    // bounded: the peak resident size of the whole run is measured.
    void oversizedAnswersFailTheirRecords()
    {
        startSim({});
        fill(6, 6);
        const testsupport::HostRun sqlite = testsupport::RunHostProgram("sqlite3", {"upload.db", "UPDATE data_source SET realname = 'sim:oversize' WHERE id IN (2, 5);"
                                              "UPDATE data_source SET realname = 'sim:endless' WHERE id IN (3, 6);"}, 10000);
        QVERIFY2(sqlite.finished, sqlite.err.constData());
        QCOMPARE(sqlite.exitCode, 0);

        const qint64 before = residentKiB("VmRSS");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;  // resets VmHWM
        clear.close();
        QVERIFY(m_screen->startAndWait());
        const qint64 peak = residentKiB("VmHWM");

        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QCOMPARE(model::CompletedCount().value, qint64(6));
        QCOMPARE(m_sim->requests().size(), 6);
        QString error;
        const auto records = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const model::Persons& p : records) {
            if (p.Realname.startsWith(QStringLiteral("sim:"))) {
                QCOMPARE(p.Result, QStringLiteral("处理失败"));
                QCOMPARE(p.Msg, utils::OversizeError());
            } else {
                QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Result));
            }
        }
        if (peakReset) {
            // Four answers of 1 MiB at most in flight, each read into one buffer.
            qInfo("resident before the run %lld KiB, peak during it %lld KiB (+%lld KiB)", before, peak, peak - before);
            QVERIFY2(peak - before < 32 * 1024, qPrintable(QString::number(peak - before)));
        }
    }

    // A provider answer that redirects to another host: that host gets nothing, the record
    // fails with the redirect text (a transport failure, so the run pauses after the wave)
    // and no verdict of the other host is stored.
    void redirectToAnotherHostFailsTheRecord()
    {
        QTcpServer other;  // would hand out a verdict of its own
        int contacts = 0;
        QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
        connect(&other, &QTcpServer::newConnection, &other, [&] {
            while (QTcpSocket* s = other.nextPendingConnection()) {
                ++contacts;
                const QByteArray body = R"({"error_code":0,"reason":"R","result":{"res":1,"orderid":"FOREIGN"}})";
                s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                s->disconnectFromHost();
            }
        });
        const QString target = QStringLiteral("http://127.0.0.2:%1").arg(other.serverPort());
        startSim({});
        fill(5, 5);
        const testsupport::HostRun sqlite = testsupport::RunHostProgram("sqlite3", {"upload.db", QStringLiteral("UPDATE data_source SET realname = 'sim:redirect-307@%1/idcard/query' "
                                                            "WHERE id = 2;").arg(target)}, 10000);
        QVERIFY2(sqlite.finished, sqlite.err.constData());
        QCOMPARE(sqlite.exitCode, 0);
        QVERIFY(m_screen->startAndWait());

        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(model::CompletedCount().value, qint64(5));
        QCOMPARE(m_sim->requests().size(), 5);
        QCoreApplication::processEvents();
        QCOMPARE(contacts, 0);
        const auto stored = model::ExportDataList();
        QVERIFY(stored.ok());
        for (const model::Persons& p : stored.value) {
            QVERIFY(p.Jobid != QLatin1String("FOREIGN"));
            if (p.Id == 2) {
                QCOMPARE(p.Result, QStringLiteral("处理失败"));
                QCOMPARE(p.Msg, utils::RedirectRefusedError(target));
            } else {
                QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Result));
            }
        }
    }

    // A worker's pause whose button is still posted when the operator confirms a start: the
    // start's state and button win, and the run goes on to the end.
    void workerPauseJustBeforeStart()
    {
        startSim({"--latency-ms", "300"});
        fill(12, 5);
        m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        std::thread worker([this] { m_screen->runner().pause(QStringLiteral("当前任务已暂停")); });
        worker.join();
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        // No event was processed since: the worker's button change is still posted.
        m_screen->start();
        QCOMPARE(global::RunButton()->text(), QStringLiteral("暂停"));
        QCoreApplication::processEvents();
        QCOMPARE(global::GetRunState(), global::RunState::Start);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("暂停"));
        QVERIFY(m_screen->waitForRunners());
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));
        QCOMPARE(model::CompletedCount().value, qint64(12));
        const QStringList sent = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(QSet<QString>(sent.begin(), sent.end()).size(), 12);
        QCOMPARE(sent.size(), 12);
    }

    // The runner destroyed in the middle of a wave (the window closes): the wave finishes,
    // every answered verdict is stored, every thread of the run is joined, nothing more is
    // sent and nothing is shown afterwards.
    // The next wave leaves once the last one is answered, while that wave's verdicts still
    // wait for the store (another connection holds the write lock): each of them stays
    // marked in flight until it is written, the wave that left is the one the sent-wave
    // file names, and once the store takes writes again every record is stored once.
    void nextWaveLeavesWhileVerdictsWait()
    {
        startSim({"--latency-ms", "300"});
        fill(15, 5);
        m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() == 5, 10000);
        auto other = model::Connection::Open(QStringLiteral("./upload.db"));
        QVERIFY2(other.ok(), qPrintable(other.error));
        model::Connection& conn = *other.value;
        auto marks = [&conn] {
            QStringList out;
            model::Statement st(conn, QByteArrayLiteral(
                                          "SELECT f.id, f.state, d.completed FROM in_flight f JOIN data_source d "
                                          "ON d.id = f.id ORDER BY f.id;"));
            while (st.step() == model::Statement::Step::Row)
                out << QStringLiteral("%1:%2:%3").arg(st.columnInt64(0)).arg(st.columnInt64(1)).arg(st.columnInt64(2));
            return out;
        };
        // The first wave in flight, the second reserved (not in flight yet: nothing left).
        const QStringList reserved{"1:0:0", "2:0:0", "3:0:0", "4:0:0", "5:0:0",
                                   "6:3:0", "7:3:0", "8:3:0", "9:3:0", "10:3:0"};
        QTRY_COMPARE_WITH_TIMEOUT(marks(), reserved, 5000);
        QCOMPARE(conn.exec("BEGIN IMMEDIATE;"), QString());

        // Well within the store's busy wait: the first wave's verdicts are not written.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() == 10, 3000);
        QCOMPARE(marks(), reserved);
        const auto sent = model::ReadSentWave();
        QVERIFY2(sent.ok(), qPrintable(sent.error));
        QCOMPARE(sent.value.ids, (QList<qint64>{6, 7, 8, 9, 10}));
        QCOMPARE(conn.exec("ROLLBACK;"), QString());

        QVERIFY(m_screen->waitForRunners());
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(model::CompletedCount().value, qint64(15));
        QCOMPARE(marks(), QStringList());
        const QStringList idcards = testsupport::SentIdcards(m_sim->requests());
        QCOMPARE(idcards.size(), 15);
        QCOMPARE(QSet<QString>(idcards.cbegin(), idcards.cend()).size(), 15);
        QCOMPARE(m_screen->lastRun()->runnerEvents().mid(0, 3), (QStringList{"waveDone:5", "waveDone:5", "waveDone:5"}));
    }

    // A cut-off run left the next wave reserved, the sent-wave file cannot be read and the
    // start-up settle could not commit: which wave left is unknown, so the run sends none
    // of those records, and the next start's settle asks about every one of them.
    void unreadableSentWaveNeverTakesOverAReservation()
    {
        startSim({});
        fill(10, 5);
        QVERIFY(model::ReserveNext({}, 5).ok());  // 1-5, as a cut-off run left them
        QFile file(QString::fromLatin1(model::kSentWavePath));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(1024, char(0xab))), qint64(1024));
        file.close();

        QVERIFY(m_screen->startAndWait());
        QCOMPARE(m_sim->requests().size(), 0);
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        const QStringList events = m_screen->lastRun()->events();
        QVERIFY2(!events.isEmpty() && events.at(0) == QStringLiteral("queueFailed:") + model::StillMarkedError(),
                 qPrintable(events.join('\n')));

        const auto settled = model::SettleReservedAtStart();
        QVERIFY2(settled.ok(), qPrintable(settled.error));
        QCOMPARE(settled.value.turned, qint64(5));
        QCOMPARE(model::ListMarked().value.inFlight, (QList<qint64>{1, 2, 3, 4, 5}));
    }

    void destroyedMidWave()
    {
        startSim({"--latency-ms", "400"});
        fill(12, 5);
        m_screen = std::make_unique<testsupport::RunnerFixture>();  // no threads of an earlier run
        const QSet<quint64> threadsBefore = threadIds();
        QVERIFY(!threadsBefore.isEmpty());
        const std::shared_ptr<testsupport::RunRecorder> run = m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= 1, 10000);
        QVERIFY(!(threadIds() - threadsBefore).isEmpty());  // the run's threads are there
        m_screen.reset();
        // Every thread of the run is gone once the runner is. On Windows a thread of the
        // system's own pool that started meanwhile may still be idling: it ends on its own
        // within seconds, which a thread of the run left behind would not do. The join
        // itself is the same code on both, and Linux checks it at once.
        const auto left = [&] {
            QStringList ids;
            for (const quint64 id : threadIds() - threadsBefore)
                ids << QString::number(id);
            return ids.join(QLatin1Char(' '));
        };
#ifdef Q_OS_WIN
        QTRY_COMPARE_WITH_TIMEOUT(left(), QString(), 15000);
#else
        QCOMPARE(left(), QString());
#endif
        QCOMPARE(m_sim->requests().size(), 5);
        QCOMPARE(model::CompletedCount().value, qint64(5));
        QCOMPARE(run->events(), (QStringList{"waveDone:5", "left:start"}));
        QVERIFY(!m_log.lines().filter(QStringLiteral("退出：等待进行中的请求")).isEmpty());
        m_screen = std::make_unique<testsupport::RunnerFixture>();
    }

    void keyNeverInTheClear()
    {
        startSim({});
        fill(3, 5);
        QVERIFY(m_screen->startAndWait());
        const QStringList lines = m_log.lines();
        QVERIFY(std::any_of(lines.cbegin(), lines.cend(), [](const QString& l) { return l.startsWith(QStringLiteral("key：")); }));
        for (const QString& line : lines)
            QVERIFY2(!line.contains(kKey), qPrintable(line));
    }
};

QTEST_MAIN(TestRunner)
#include "tst_runner.moc"
