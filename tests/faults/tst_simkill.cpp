// The provider goes away in the middle of a wave: the wave's records keep the transport
// error as their verdict, the run pauses, nothing else is touched, and a new start against
// a provider that is back finishes the batch without sending a judged record again.
#include "support/batch.h"
#include "global/api.h"
#include "global/params.h"
#include "global/runstate.h"
#include "support/dialogs.h"
#include "support/providersim.h"
#include "support/runrecorder.h"
#include "support/workdir.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

const QString& kKey = testsupport::kRunKey;
const QString kNoAnswer = QStringLiteral("clinet do 关闭了 ：");

}  // namespace

class TestSimKill : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::SettingsDir> m_dir;
    std::unique_ptr<testsupport::ProviderSim> m_sim;
    std::unique_ptr<testsupport::RunnerFixture> m_screen;  // the runner and its screen

    void startSim(const QStringList& flags)
    {
        m_sim = std::make_unique<testsupport::ProviderSim>();
        QString error;
        QVERIFY2(m_sim->startServing(flags, &error), qPrintable(error));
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
        m_screen->status()->clear();
    }

    void cleanup()
    {
        const bool idle = m_screen->waitForRunners();
        testsupport::CloseAllDialogs();
        m_sim.reset();
        m_dir.reset();
        QVERIFY(idle);
    }

    void killMidWave_data()
    {
        QTest::addColumn<int>("killAfter");
        // Some of the wave may not have connected yet: refused instead of cut off.
        QTest::newRow("first request arrived") << 1;
        QTest::newRow("whole wave waiting for answers") << 5;
    }
    void killMidWave()
    {
        QFETCH(int, killAfter);
        const int records = 12;
        const int concurrency = 5;
        // No answer comes before the request's own time limit: the kill is what ends the
        // wave, and the records must show the cut connection, not a time-out.
        startSim({"--latency-ms", "20000"});
        const QString filled = testsupport::FillRecords(records);
        QVERIFY2(filled.isEmpty(), qPrintable(filled));
        testsupport::SetRunSettings(concurrency, kKey);
        m_screen->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->requests().size() >= killAfter, 10000);
        m_sim->kill();
        QVERIFY(m_screen->waitForRunners());

        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        QTRY_COMPARE(m_screen->status()->text(), QStringLiteral("消息：当前任务已暂停"));
        // One wave, paused by its own failed requests.
        QCOMPARE(m_screen->lastRun()->runnerEvents(),
                 (QStringList{QStringLiteral("waveDone:%1").arg(concurrency), "left:pause", "stoppedPaused"}));

        // The first wave is the lowest ids; it failed as a whole, the rest stayed waiting.
        QString error;
        auto byCard = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(byCard.size(), records);
        for (const model::Persons& p : byCard) {
            if (p.Id <= concurrency) {
                QCOMPARE(p.Completed, qint64(1));
                QCOMPARE(p.Result, QStringLiteral("处理失败"));
                QVERIFY2(p.Msg.startsWith(kNoAnswer) && p.Msg.size() > kNoAnswer.size(), qPrintable(p.Msg));
                QVERIFY2(!p.Msg.contains(QStringLiteral("timed out"), Qt::CaseInsensitive), qPrintable(p.Msg));
                QVERIFY2(!p.Msg.contains(kKey) && !p.Msg.contains(p.Idcard), qPrintable(p.Msg));
                QCOMPARE(p.Jobid, QString());
            } else {
                QCOMPARE(p.Completed, qint64(0));
                QCOMPARE(p.Result, QString());
                QCOMPARE(p.Msg, QString());
            }
        }

        // The provider is back (on another port): a new start works off the rest; the cut
        // wave is still on offer, so the run pauses with the offer instead of ending, and
        // ends once the operator keeps those records as they are.
        testsupport::CloseAllDialogs();
        startSim({});
        QVERIFY(m_screen->startAndWait());
        QCOMPARE(global::GetRunState(), global::RunState::Pause);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("开始"));
        // Undelivered ones (refused before the wave connected) first, then uncertain ones.
        auto keepButton = [] {
            QPushButton* button = testsupport::BoxButton(QStringLiteral("不发送"));
            return button ? button : testsupport::BoxButton(QStringLiteral("保留为处理失败"));
        };
        QTRY_VERIFY(keepButton());
        while (QPushButton* keep = keepButton()) {
            QVERIFY(global::GetRunState() != global::RunState::End);
            keep->click();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(global::GetRunState(), global::RunState::End);
        QCOMPARE(global::RunButton()->text(), QStringLiteral("完成"));

        byCard = testsupport::RecordsByIdcard(&error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const model::Persons& p : byCard) {
            QCOMPARE(p.Completed, qint64(1));
            QVERIFY(!p.Result.isEmpty());
            if (p.Id <= concurrency)
                QCOMPARE(p.Result, QStringLiteral("处理失败"));  // its verdict stands
            else
                QVERIFY2(p.Result == "1" || p.Result == "2", qPrintable(p.Result));
        }
        QStringList sent = testsupport::SentIdcards(m_sim->requests());
        sent.sort();
        QStringList waiting;
        for (int i = concurrency + 1; i <= records; ++i)
            waiting << testsupport::IdcardFor(i);
        QCOMPARE(sent, waiting);  // each waiting record once, no judged one again
    }
};

QTEST_MAIN(TestSimKill)
#include "tst_simkill.moc"
