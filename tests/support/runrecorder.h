#pragma once
// Watching a batch runner: RunRecorder keeps every event the runner emits, in emission
// order (connected directly, so an event is noted on the thread that made it, before the
// window's effects run); RunnerFixture is a runner over a screen without the main window.
#include "support/budget.h"
#include "support/runscreen.h"
#include "run/batchrunner.h"
#include "widgets/runview.h"

#include <QObject>
#include <QStringList>
#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

class RunRecorder : public QObject {
public:
    // Notes the events runner emits from now on. Must outlive the runner's threads.
    explicit RunRecorder(widgets::BatchRunner& runner);

    // One text per event: its signal name, then its arguments after ':' ("waveDone:5" for
    // a wave of 5 records, "paused:当前任务已暂停", "verdictStoreFailed:5:" and the store's
    // error, "left:pause", "firstPageDone:10", "ended").
    QStringList events() const;
    // The events without the "paused" ones, which the workers of a wave send in any order.
    QStringList runnerEvents() const;
    // Stops noting events; the runner may go on.
    void detach();

private:
    void note(const QString& event);

    mutable std::mutex m_mutex;
    QStringList m_events;
    bool m_detached = false;
};

// A runner over a screen of its own (status line, run button and bar, current while it
// lives), for tests that drive the runner without the main window.
class RunnerFixture {
public:
    explicit RunnerFixture(RunScreen::Kind kind = RunScreen::WithWidgets);
    ~RunnerFixture();

    widgets::BatchRunner& runner() const { return *m_runner; }
    global::Screen& screen() const { return m_screen.screen(); }
    QLabel* status() const { return m_screen.status(); }

    // The operator's confirmed start. Events from here on go to a new recorder (returned);
    // the recorder of the previous start stops noting but stays alive.
    std::shared_ptr<RunRecorder> start();
    // The recorder of the last start; null before the first.
    std::shared_ptr<RunRecorder> lastRun() const;
    // True once no runner thread is left (within ms); then lets the GUI apply what the run
    // posted.
    bool waitForRunners(int ms = kRunTimeoutMs);
    // start(), then waitForRunners(): true when the run came to rest in time. Its events
    // are in lastRun().
    bool startAndWait();

private:
    RunScreen m_screen;
    std::vector<std::shared_ptr<RunRecorder>> m_recorders;  // outlive the runner's threads
    std::unique_ptr<widgets::BatchRunner> m_runner;
    std::unique_ptr<widgets::RunView> m_view;  // what a window shows of the run
};

}  // namespace testsupport
