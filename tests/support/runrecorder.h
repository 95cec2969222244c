#pragma once
// A run reporter for tests: keeps every event it receives, in arrival order, and still has
// the window's effects (run state, button, status line, list and dialogs change as usual).
// Events may arrive from any thread.
#include "widgets/runreporter.h"

#include <QStringList>
#include <mutex>

namespace testsupport {

class RunRecorder : public widgets::RunReporter {
public:
    // One text per event: its method name, then its arguments after ':' ("waveDone:5" for
    // a wave of 5 records, "paused:当前任务已暂停", "verdictStoreFailed:5:database is locked",
    // "left:pause", "firstPageDone:10", "ended").
    QStringList events() const;
    // The events without the "paused" ones, which the workers of a wave send in any order.
    QStringList runnerEvents() const;

    void waveDone(const widgets::WaveReport& wave) override;
    void allFetched() override;
    void firstPageDone(qint64 pageSize) override;
    void paused(const QString& message) override;
    void queueFailed(const QString& error) override;
    void verdictStoreFailed(int held, const QString& error) override;
    void left(global::RunState state) override;
    void ended() override;
    void stoppedPaused() override;

private:
    void note(const QString& event);

    mutable std::mutex m_mutex;
    QStringList m_events;
};

}  // namespace testsupport
