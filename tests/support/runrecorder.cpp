/*
 * Turns the runner's signals into a list of texts and drives a runner from start to rest. Each
 * start() retires the last recorder and connects a new one to the same runner, so the events of
 * separate runs stay apart. Signals may come from the runner's threads, so the list is guarded by
 * a mutex.
 */
#include "support/runrecorder.h"

#include "support/dialogs.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

namespace testsupport {

RunRecorder::RunRecorder(widgets::BatchRunner& runner)
{
    using widgets::BatchRunner;
    // A queued connection would deliver a worker's event only once this object's thread handles
    // events, and a test reading the list before that would miss it.
    const auto direct = Qt::DirectConnection;
    connect(&runner, &BatchRunner::waveDone, this,
            [this](const widgets::WaveReport& wave) { note(QStringLiteral("waveDone:%1").arg(wave.size)); }, direct);
    connect(&runner, &BatchRunner::allFetched, this, [this] { note(QStringLiteral("allFetched")); }, direct);
    connect(&runner, &BatchRunner::firstPageDone, this,
            [this](qint64 pageSize) { note(QStringLiteral("firstPageDone:%1").arg(pageSize)); }, direct);
    connect(&runner, &BatchRunner::paused, this,
            [this](const QString& message) { note(QStringLiteral("paused:") + message); }, direct);
    connect(&runner, &BatchRunner::queueFailed, this,
            [this](const QString& error) { note(QStringLiteral("queueFailed:") + error); }, direct);
    connect(&runner, &BatchRunner::verdictStoreFailed, this,
            [this](int held, const QString& error) { note(QStringLiteral("verdictStoreFailed:%1:").arg(held) + error); },
            direct);
    connect(&runner, &BatchRunner::left, this,
            [this](global::RunState state) { note(QStringLiteral("left:") + global::RunStateText(state)); }, direct);
    connect(&runner, &BatchRunner::ended, this, [this] { note(QStringLiteral("ended")); }, direct);
    connect(&runner, &BatchRunner::stoppedPaused, this, [this] { note(QStringLiteral("stoppedPaused")); }, direct);
}

QStringList RunRecorder::events() const
{
    // The caller gets a copy and can walk it while the runner adds more.
    std::lock_guard lock(m_mutex);
    return m_events;
}

QStringList RunRecorder::runnerEvents() const
{
    QStringList out;
    // The colon matters: "paused:..." is dropped, while "stoppedPaused" stays.
    for (const QString& e : events())
        if (!e.startsWith(QStringLiteral("paused:")))
            out << e;
    return out;
}

void RunRecorder::detach()
{
    std::lock_guard lock(m_mutex);
    m_detached = true;
}

void RunRecorder::note(const QString& event)
{
    std::lock_guard lock(m_mutex);
    // The signals stay connected after detach(); late events are dropped here.
    if (!m_detached)
        m_events << event;
}

RunnerFixture::RunnerFixture(RunScreen::Kind kind)
    : m_screen(kind)
    , m_runner(std::make_unique<widgets::BatchRunner>(m_screen.screen()))
    , m_view(std::make_unique<widgets::RunView>(*m_runner, m_screen.screen()))
{
}

// After this body the recorders go and then the screen, in reverse order of declaration.
RunnerFixture::~RunnerFixture()
{
    m_runner.reset();  // joins its threads while the recorders and the view still exist
    m_view.reset();
    // The run's boxes ("任务执行结束…") have no window to belong to here; left open, they
    // outlive the application and the leak checker counts them.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        CloseAllDialogs();
        // Objects given to deleteLater() are destroyed only when this event is delivered, and no
        // event loop may run after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

std::shared_ptr<RunRecorder> RunnerFixture::start()
{
    if (!m_recorders.empty())
        m_recorders.back()->detach();
    // Connected before the runner starts, so the first events are not missed.
    m_recorders.push_back(std::make_shared<RunRecorder>(*m_runner));
    m_runner->start();
    return m_recorders.back();
}

std::shared_ptr<RunRecorder> RunnerFixture::lastRun() const
{
    return m_recorders.empty() ? nullptr : m_recorders.back();
}

bool RunnerFixture::startAndWait()
{
    start();
    return waitForRunners();
}

bool RunnerFixture::waitForRunners(int ms)
{
    // Handles events while it waits, so work the runner posts to this thread can go on. On a
    // timeout the result is false and the runner may still be active.
    const bool idle = QTest::qWaitFor([this] { return !m_runner->active(); }, ms);
    QCoreApplication::processEvents();
    return idle;
}

}  // namespace testsupport
