#pragma once
// The values and widgets one main window shares with the code below it and with the
// runner's threads: record total, page size, table columns, failure-code pattern, the
// status line, the run button and bar, the input holds. The window owns its screen and
// makes it current while it lives; the free accessors (RecordTotal, LabelMsgText,
// RunButton ...) reach the current one for code that has no screen at hand, and do nothing
// while there is none.
//
// Values may be read and set from any thread. The widget pointers, the hold count and the
// stamp of the button shown are set and read on the GUI thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>

class QProgressBar;
class QPushButton;
class QWidget;

namespace global {

class StatusLine;
enum class RunState { Ready, Start, Pause, End };
enum class RunButtonMode { Start, Pause, Done };  // "开始"+play, "暂停"+pause, "完成"+stop

QString RunStateText(RunState state);  // "ready", "start", "pause", "end"

class Screen {
public:
    static constexpr qint64 kStartPageSize = 15;

    Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Record count seen by the last table refresh (0 until the table has loaded).
    qint64 recordTotal() const { return m_total.load(); }
    void setRecordTotal(qint64 total) { m_total.store(total); }
    // Page size of the table (10, 15, 20, 50 or 100).
    qint64 pageSize() const { return m_pageSize.load(); }
    void setPageSize(qint64 size) { m_pageSize.store(size); }
    // Column titles the table shows (the selected descriptor's "colums").
    QStringList tableColumns() const;
    void setTableColumns(const QStringList& columns);
    // Failure-code pattern (the selected descriptor's "codeExp").
    QString codeExp() const;
    void setCodeExp(const QString& pattern);

    // The run state. Every change takes a stamp, larger than any taken before, under one
    // lock with the change itself: the GUI applies the run button of a change only when no
    // later stamp has been shown, so a worker's pause posted before the operator's start
    // cannot overwrite the start's button.
    RunState runState() const { return m_runState.load(); }
    // Sets the state; returns the change's stamp.
    quint64 setRunState(RunState state);
    // Sets nothing unless the state is `expected`; returns the stamp, or 0 when it was not.
    quint64 stampIfState(RunState expected);
    // A stamp for a button change that leaves the state as it is.
    quint64 takeStamp();
    quint64 shownStamp = 0;  // GUI thread: the stamp of the button shown
    // GUI thread: what the run button shows, and so what a press of it does. It is not the
    // state: after an import that follows a finished run it shows "开始" while the state
    // stays "end".
    RunButtonMode shownMode = RunButtonMode::Start;

    // GUI thread only; each is null until its owner made it and again once it is gone.
    QPointer<QWidget> window;  // the parent of every dialog
    QPointer<StatusLine> status;  // the status line
    QPointer<QPushButton> runButton;
    QPointer<QProgressBar> runBar;
    int inputHolds = 0;  // see HoldInputWhileAlive
    // Set once the operator's close of the window went through. No box opens after it: a
    // box parented to the hidden window would keep the program running with nothing the
    // operator can see (a run's end message racing the close, say).
    bool windowClosed = false;

private:
    std::atomic<RunState> m_runState{RunState::Ready};
    std::mutex m_stampMutex;
    quint64 m_stamp = 0;
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_pageSize{kStartPageSize};
    mutable std::mutex m_mutex;
    QStringList m_columns;
    QString m_codeExp;
};

// Makes screen the current one (replacing any other). Any thread.
void MakeScreenCurrent(const std::shared_ptr<Screen>& screen);
// Leaves no current screen, if screen is still the current one (a newer window may have
// taken over already). Any thread.
void ReleaseScreen(const Screen* screen);
// The current screen, or null. Holding the pointer keeps the values alive, not the widgets.
// Any thread.
std::shared_ptr<Screen> CurrentScreen();

}  // namespace global
