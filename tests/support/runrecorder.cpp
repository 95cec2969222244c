#include "support/runrecorder.h"

namespace testsupport {

QStringList RunRecorder::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

QStringList RunRecorder::runnerEvents() const
{
    QStringList out;
    for (const QString& e : events())
        if (!e.startsWith(QStringLiteral("paused:")))
            out << e;
    return out;
}

void RunRecorder::note(const QString& event)
{
    std::lock_guard lock(m_mutex);
    m_events << event;
}

// Each event is noted before its effects: a test that waits for an effect then finds the
// event already there.
void RunRecorder::waveDone(const widgets::WaveReport& wave)
{
    note(QStringLiteral("waveDone:%1").arg(wave.size));
    RunReporter::waveDone(wave);
}

void RunRecorder::allFetched()
{
    note(QStringLiteral("allFetched"));
    RunReporter::allFetched();
}

void RunRecorder::firstPageDone(qint64 pageSize)
{
    note(QStringLiteral("firstPageDone:%1").arg(pageSize));
    RunReporter::firstPageDone(pageSize);
}

void RunRecorder::paused(const QString& message)
{
    note(QStringLiteral("paused:") + message);
    RunReporter::paused(message);
}

void RunRecorder::queueFailed(const QString& error)
{
    note(QStringLiteral("queueFailed:") + error);
    RunReporter::queueFailed(error);
}

void RunRecorder::verdictStoreFailed(int held, const QString& error)
{
    note(QStringLiteral("verdictStoreFailed:%1:").arg(held) + error);
    RunReporter::verdictStoreFailed(held, error);
}

void RunRecorder::left(global::RunState state)
{
    note(QStringLiteral("left:") + global::RunStateText(state));
    RunReporter::left(state);
}

void RunRecorder::ended()
{
    note(QStringLiteral("ended"));
    RunReporter::ended();
}

void RunRecorder::stoppedPaused()
{
    note(QStringLiteral("stoppedPaused"));
    RunReporter::stoppedPaused();
}

}  // namespace testsupport
