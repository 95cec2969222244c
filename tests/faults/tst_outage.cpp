// The provider cannot be reached, through the main window: requests that never left the
// machine are stored as failed and offered again at the next "开始" as undelivered; those
// that may have reached the provider are named on their own.
#include "global/api.h"
#include "global/function.h"
#include "global/runstate.h"
#include "model/inflight.h"
#include "support/batch.h"
#include "support/budget.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/workdir.h"
#include "widgets/mainwindow.h"
#include "support/windowparts.h"
#include "widgets/runsafety.h"

#include <QPushButton>
#include <QSet>
#include <QTest>

class TestOutage : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<QWidget> m_window;

    void openWindow(const QString& host, int records, const QString& tlsHost = QString())
    {
        global::InitCatalogue({host, host, tlsHost.isEmpty() ? host : tlsHost, host});
        QVERIFY(testsupport::FillRecords(records).isEmpty());
        testsupport::SetRunSettings(5, testsupport::kRunKey);
        m_window = testsupport::ShowMainWindow(testsupport::StartupNotice::Keep);
    }

    // "开始", then "确认"; waits for the runner.
    void start()
    {
        testsupport::PressStartAndConfirm();
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() { global::InitCatalogue(); }  // names the settings' keys

    void init() { m_dir = std::make_unique<testsupport::SettingsDir>(); }
    void cleanup()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        testsupport::CloseAllDialogs();
        m_window.reset();
        m_dir.reset();
    }

    // The provider is down (connection refused): the wave is stored as failed and the run
    // pauses. With the provider back, "开始" offers those records as undelivered; "重新发送"
    // sends each of them once, and the batch ends with every record sent once.
    void undeliveredOfferedAgain()
    {
        QString error;
        int port = 0;
        {
            testsupport::ProviderSim gone;
            QVERIFY2(gone.start({}, &error), qPrintable(error));
            port = gone.port();
            gone.kill();
        }
        const int records = 12;
        openWindow(QStringLiteral("127.0.0.1:%1").arg(port), records);
        start();
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        const auto marked = model::ListMarked();
        QVERIFY2(marked.ok(), qPrintable(marked.error));
        QCOMPARE(marked.value.undelivered, (QList<qint64>{1, 2, 3, 4, 5}));
        QVERIFY(marked.value.uncertain.isEmpty() && marked.value.inFlight.isEmpty());
        testsupport::CloseAllDialogs();

        // The provider back (at an address of its own: the old port may be taken).
        testsupport::ProviderSim sim;
        QVERIFY2(sim.startServing({}, &error), qPrintable(error));
        global::RunButton()->click();
        QCoreApplication::processEvents();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|") + widgets::UndeliveredQuestion(5)));
        QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|") + widgets::UncertainQuestion(5)));
        testsupport::BoxButton(QStringLiteral("重新发送"))->click();
        QCoreApplication::processEvents();
        testsupport::ConfirmStart();
        QTRY_VERIFY_WITH_TIMEOUT(!testsupport::RunnerActive(), testsupport::kRunTimeoutMs);
        QCoreApplication::processEvents();

        QCOMPARE(global::GetRunState(), global::RunState::End);
        const QStringList sent = testsupport::SentIdcards(sim.requests());
        QCOMPARE(sent.size(), records);
        QCOMPARE(QSet<QString>(sent.cbegin(), sent.cend()).size(), records);
        for (const model::Persons& p : testsupport::RecordsByIdcard())
            QVERIFY2(p.Completed == 1 && (p.Result == "1" || p.Result == "2"), qPrintable(p.Result));
        QVERIFY(model::ListMarked().value.isEmpty());
    }

    // The provider fails in the last, short wave: the run never ends as "完成" (nor with
    // the end dialog); it pauses with the offer. Once the provider is back, "重新发送" and
    // "开始" send each offered record once, and only then the batch is "完成".
    void lastShortWaveOutage_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<bool>("down");       // the provider is down from the start
        QTest::addColumn<int>("offered");
        QTest::addColumn<bool>("uncertain");  // offered as possibly charged
        QTest::newRow("5 records, provider down") << 5 << 10 << true << 5 << false;
        QTest::newRow("25 records, provider gone after 20 answers") << 25 << 10 << false << 5 << true;
    }
    void lastShortWaveOutage()
    {
        QFETCH(int, records);
        QFETCH(int, concurrency);
        QFETCH(bool, down);
        QFETCH(int, offered);
        QFETCH(bool, uncertain);
        QString error;
        testsupport::ProviderSim first;
        QVERIFY2(first.start({QStringLiteral("--drop-after"), QString::number(records - offered)}, &error),
                 qPrintable(error));
        if (down)
            first.kill();
        first.serveCatalogue();
        QVERIFY(testsupport::FillRecords(records).isEmpty());
        testsupport::SetRunSettings(concurrency, testsupport::kRunKey);
        m_window = testsupport::ShowMainWindow(testsupport::StartupNotice::Keep);
        start();

        const QString question = QStringLiteral("提示|")
                                 + (uncertain ? widgets::UncertainQuestion(offered) : widgets::UndeliveredQuestion(offered));
        QTRY_VERIFY(testsupport::MessageTexts().contains(question));
        const QString endText = QStringLiteral("提示|任务执行结束，请及时导出数据");
        QVERIFY2(!testsupport::MessageTexts().contains(endText), qPrintable(testsupport::MessageTexts().join('\n')));
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        const auto marked = model::ListMarked();
        QVERIFY2(marked.ok(), qPrintable(marked.error));
        QCOMPARE((uncertain ? marked.value.uncertain : marked.value.undelivered).size(), offered);
        // Every record reached the first provider once (or none did, when it was down): a
        // connection it closed without answering is not a reason to send the request again.
        const QStringList firstSent = down ? QStringList() : testsupport::SentIdcards(first.requests());
        QCOMPARE(int(QSet<QString>(firstSent.cbegin(), firstSent.cend()).size()), down ? 0 : records);
        QCOMPARE(int(firstSent.size()), down ? 0 : records);

        // The provider back, at an address of its own.
        testsupport::ProviderSim sim;
        QVERIFY2(sim.startServing({}, &error), qPrintable(error));
        testsupport::BoxButton(QStringLiteral("重新发送"))->click();
        QCoreApplication::processEvents();
        QVERIFY(!testsupport::MessageTexts().contains(endText));
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        start();
        QTRY_VERIFY(testsupport::MessageTexts().contains(endText));
        QCOMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));

        const QStringList again = testsupport::SentIdcards(sim.requests());
        QCOMPARE(again.size(), offered);
        QCOMPARE(QSet<QString>(again.cbegin(), again.cend()).size(), offered);
        for (const model::Persons& p : testsupport::RecordsByIdcard())
            QVERIFY2(p.Completed == 1 && (p.Result == "1" || p.Result == "2"), qPrintable(p.Idcard + p.Result));
        QVERIFY(model::ListMarked().value.isEmpty());
    }

    // A provider slower than the time-out: the requests were sent and may have been charged,
    // so the next "开始" names them as uncertain, with their own wording, and never as
    // undelivered; "保留为处理失败" sends none of them again.
    void timedOutNamedUncertain()
    {
        testsupport::ProviderSim sim;
        QString error;
        QVERIFY2(sim.start({QStringLiteral("--latency-ms"), QStringLiteral("6500")}, &error), qPrintable(error));
        openWindow(sim.host(), 5, sim.tlsHost());
        start();
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        const auto marked = model::ListMarked();
        QVERIFY2(marked.ok(), qPrintable(marked.error));
        QCOMPARE(marked.value.uncertain, (QList<qint64>{1, 2, 3, 4, 5}));
        QVERIFY(marked.value.undelivered.isEmpty() && marked.value.inFlight.isEmpty());
        for (const model::Persons& p : testsupport::RecordsByIdcard()) {
            QCOMPARE(p.Result, QStringLiteral("处理失败"));
            QVERIFY2(p.Msg.contains(QStringLiteral("timed out")), qPrintable(p.Msg));
        }
        testsupport::CloseAllDialogs();

        global::RunButton()->click();
        QCoreApplication::processEvents();
        QTRY_VERIFY(testsupport::MessageTexts().contains(QStringLiteral("提示|") + widgets::UncertainQuestion(5)));
        QVERIFY(!testsupport::MessageTexts().contains(QStringLiteral("提示|") + widgets::UndeliveredQuestion(5)));
        testsupport::BoxButton(QStringLiteral("保留为处理失败"))->click();
        QCoreApplication::processEvents();
        // Every record is processed: nothing to start.
        QTRY_VERIFY(testsupport::MessageTexts().contains(
            QStringLiteral("提示|该任务已完成，请导出并清空数据，进行下一批任务")));
        QVERIFY(model::ListMarked().value.isEmpty());
        // Each record reached the provider once (the simulator logs a request when it answers).
        QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 5, 10000);
        QTest::qWait(500);
        QCOMPARE(sim.requests().size(), 5);
    }
};

QTEST_MAIN(TestOutage)
#include "tst_outage.moc"
