// The run state and its two widgets: updates from worker threads land on the GUI thread,
// in the order they were made; the button shows the change with the latest stamp of the
// screen, whatever order the changes land in; the bar shows whole percent rounded down.
#include "global/guithread.h"
#include "global/runstate.h"
#include "support/runscreen.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

using namespace global;

namespace {

// Compares icons by their pixels: each set makes a new QIcon, so the cache keys differ.
bool sameIcon(const QIcon& a, RunButtonMode mode)
{
    const QStyle::StandardPixmap pm = mode == RunButtonMode::Start   ? QStyle::SP_MediaPlay
                                      : mode == RunButtonMode::Pause ? QStyle::SP_MediaPause
                                                                     : QStyle::SP_MediaStop;
    return a.pixmap(16).toImage() == QApplication::style()->standardIcon(pm).pixmap(16).toImage();
}

// Shows mode with stamp on the current screen's button, through the GUI thread's mailbox (at
// once on the GUI thread); dropped if the screen is gone by then. Any thread.
void showButton(RunButtonMode mode, quint64 stamp)
{
    RunOnGui([mode, stamp, weak = std::weak_ptr<Screen>(CurrentScreen())] {
        if (const auto screen = weak.lock())
            ShowRunButton(*screen, mode, stamp);
    });
}

// A change of state and button, the stamp taken with the state. Any thread.
void change(RunState state, RunButtonMode mode)
{
    showButton(mode, CurrentScreen()->setRunState(state));
}

// A worker's pause: state "pause", button "开始".
void workerPause()
{
    change(RunState::Pause, RunButtonMode::Start);
}

// The operator's confirmed start: state "start", button "暂停".
void operatorStart()
{
    change(RunState::Start, RunButtonMode::Pause);
}

}  // namespace

class TestRunState : public QObject {
    Q_OBJECT

    std::unique_ptr<testsupport::RunScreen> m_screen;

private slots:
    void initTestCase()
    {
        // The icon checks mean something only if the three icons differ.
        const auto image = [](QStyle::StandardPixmap pm) {
            return QApplication::style()->standardIcon(pm).pixmap(16).toImage();
        };
        QVERIFY(!image(QStyle::SP_MediaPlay).isNull());
        QVERIFY(image(QStyle::SP_MediaPlay) != image(QStyle::SP_MediaPause));
        QVERIFY(image(QStyle::SP_MediaPause) != image(QStyle::SP_MediaStop));
    }

    void init() { m_screen = std::make_unique<testsupport::RunScreen>(); }
    void cleanup() { m_screen.reset(); }

    void startsReadyWithStartButtonAndHiddenBar()
    {
        QCOMPARE(GetRunState(), RunState::Ready);
        QCOMPARE(RunButton()->text(), QStringLiteral("开始"));
        QVERIFY(sameIcon(RunButton()->icon(), RunButtonMode::Start));
        QVERIFY(m_screen->screen().runBar->isHidden());
    }

    void concurrentPauseLeavesPause()
    {
        SetRunState(RunState::Start);
        showButton(RunButtonMode::Pause, m_screen->screen().takeStamp());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 12; ++t) {
            threads.emplace_back(QThread::create([] {
                for (int i = 0; i < 200; ++i)
                    workerPause();
            }));
            threads.back()->start();
        }
        for (auto& th : threads)
            QVERIFY(th->wait(10000));
        QCOMPARE(GetRunState(), RunState::Pause);
        QTRY_COMPARE(RunButton()->text(), QStringLiteral("开始"));
        QVERIFY(sameIcon(RunButton()->icon(), RunButtonMode::Start));
    }

    // A worker pauses just before the operator confirms a start: the GUI must not apply
    // the worker's older button after the operator's newer one.
    void pauseJustBeforeStartLeavesStartAndPauseButton()
    {
        operatorStart();
        std::unique_ptr<QThread> worker(QThread::create(workerPause));
        worker->start();
        QVERIFY(worker->wait(10000));
        // No event was processed since: the worker's button change is still queued.
        operatorStart();
        QCOMPARE(RunButton()->text(), QStringLiteral("暂停"));
        QCoreApplication::processEvents();
        QCOMPARE(GetRunState(), RunState::Start);
        QCOMPARE(RunButton()->text(), QStringLiteral("暂停"));
        QVERIFY(sameIcon(RunButton()->icon(), RunButtonMode::Pause));
    }

    // Pauses from workers racing the operator's starts: whatever order they land in, the
    // button ends as the state says.
    void racingChangesLeaveButtonMatchingState()
    {
        for (int round = 0; round < 50; ++round) {
            operatorStart();
            std::unique_ptr<QThread> worker(QThread::create(workerPause));
            worker->start();
            operatorStart();
            QVERIFY(worker->wait(10000));
            QCoreApplication::processEvents();
            const QString expected = GetRunState() == RunState::Start ? QStringLiteral("暂停") : QStringLiteral("开始");
            QCOMPARE(RunButton()->text(), expected);
        }
    }

    void workerUpdatesArriveInOrderOnGuiThread()
    {
        QProgressBar* bar = m_screen->screen().runBar;
        struct Seen {
            int value;
            QString button;
            bool onGui;
        };
        std::vector<Seen> seen;
        connect(bar, &QProgressBar::valueChanged, this, [&seen, bar](int value) {
            seen.push_back({value, RunButton()->text(), QThread::currentThread() == bar->thread()});
        });

        // Steps of 1/256 are exact in binary, so every step gives its own bar value.
        constexpr int kSteps = 256;
        std::unique_ptr<QThread> worker(QThread::create([&screen = m_screen->screen()] {
            ShowRunProgress();
            for (int i = 1; i <= kSteps; ++i) {
                // The button set just before each value must be the one seen with it.
                showButton(i % 2 ? RunButtonMode::Pause : RunButtonMode::Start, screen.takeStamp());
                SetRunProgress(double(i) / kSteps);
            }
            showButton(RunButtonMode::Done, screen.takeStamp());
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QTRY_COMPARE(RunButton()->text(), QStringLiteral("完成"));

        QVERIFY(sameIcon(RunButton()->icon(), RunButtonMode::Done));
        QVERIFY(!bar->isHidden());
        QCOMPARE(bar->text(), QStringLiteral("100%"));
        QCOMPARE(int(seen.size()), kSteps);
        for (int i = 1; i <= kSteps; ++i) {
            const Seen& s = seen[size_t(i - 1)];
            QVERIFY(s.onGui);
            QCOMPARE(s.value, i * bar->maximum() / kSteps);
            QCOMPARE(s.button, RunButtonModeText(i % 2 ? RunButtonMode::Pause : RunButtonMode::Start));
        }

        HideRunProgress();
        QVERIFY(bar->isHidden());
    }

    void percentRoundsDown_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << 0.0 << "0%";
        QTest::newRow("just below 1%") << 0.0099 << "0%";
        QTest::newRow("0.999") << 0.999 << "99%";
        QTest::newRow("two of three") << 2.0 / 3.0 << "66%";
        QTest::newRow("29 of 100") << 29.0 / 100.0 << "29%";
        QTest::newRow("57 of 100") << 57.0 / 100.0 << "57%";
        QTest::newRow("all") << 1.0 << "100%";
        QTest::newRow("above 1 is clamped") << 1.5 << "100%";
        QTest::newRow("negative is clamped") << -0.2 << "0%";
    }

    void percentRoundsDown()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        SetRunProgress(value);
        QCOMPARE(m_screen->screen().runBar->text(), text);
    }
};

QTEST_MAIN(TestRunState)
#include "tst_runstate.moc"
