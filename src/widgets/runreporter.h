#pragma once
// The run's one way to the window. The runner and its workers tell a RunReporter what
// happened and only read the run state themselves; every change they cause to the run
// state, the run button, the progress bar, the status line, the record list and the
// dialogs is made here, with the lines that describe it. Every method is safe from any
// thread: the effects go through the thread-safe run-state operations and the ordered GUI
// queue, so they apply in the order of the calls. A test may derive from it to watch the
// events; calling the base keeps the effects.
#include "global/runstate.h"

#include <QString>
#include <memory>

namespace widgets {

// What the runner knows once a wave has been stored.
struct WaveReport {
    qint64 concurrency = 0;  // the most records a wave takes
    qint64 size = 0;         // the records this wave took
    qint64 completed = 0;    // processed records in the store
    qint64 total = 0;        // records the table counted
    qint64 pageSize = 0;
    bool firstPage = true;   // the list has not been shown afresh during this run yet

    // Share done in [0, 1]; 0 when the total is unknown (a failed table refresh gives 0).
    double progress() const;
};

class RunReporter {
public:
    RunReporter() = default;
    virtual ~RunReporter();
    RunReporter(const RunReporter&) = delete;
    RunReporter& operator=(const RunReporter&) = delete;

    // The bar shows the share done; the wave's line is written.
    virtual void waveDone(const WaveReport& wave);
    // The wave was short: nothing waits any more, the run ends after it.
    virtual void allFetched();
    // More records are done than one page holds: the list shows page 1 afresh.
    virtual void firstPageDone(qint64 pageSize);
    // A request ended the run: state "pause", button "开始", status line "消息：" + message.
    virtual void paused(const QString& message);
    // The waiting records could not be read: paused, with an error dialog.
    virtual void queueFailed(const QString& error);
    // Verdicts could not be stored; `held` of them wait in memory for the next start.
    // Paused, with the cause on the status line and in an error dialog.
    virtual void verdictStoreFailed(int held, const QString& error);
    // The runner left its loop in state (also when a newer start took over).
    virtual void left(global::RunState state);
    // The batch is done: button "完成" (unless paused meanwhile), page 1, the end dialog.
    virtual void ended();
    // The run stopped paused after its wave: page 1, with the verdicts of that wave.
    virtual void stoppedPaused();
};

// The reporter of the main window, used by runs that are not given one.
std::shared_ptr<RunReporter> WindowReporter();

}  // namespace widgets
