#pragma once
// The batch runner: works off every waiting record of the table in waves of n workers.
//
// One BatchRunner per window, made and destroyed on the GUI thread. It owns its runner
// threads (one per confirmed start, joined by the next start or by stop()), its 20 worker
// threads, its writer (verdictwriter.h), the verdicts it holds and the run's state
// changes. Its destructor stops it: the wave in flight finishes and is stored, every thread
// is joined. exit() from any thread (a library's) does the same through an exit hook.
//
// Threads: the runner thread, the workers and the writer read the settings, the catalogue
// and the record store, and change the run state held in the window's screen; they never
// touch a widget. What the window shows follows from the signals below, which the runner
// emits on whatever thread the event happened; the window's RunView (runview.h) turns them
// into the button, the bar, the status line, the table's page and the dialogs.
// Observers may connect with Qt::DirectConnection to see each event as it is emitted.
#include "global/api.h"
#include "global/screen.h"
#include "model/database.h"
#include "model/recovery.h"
#include "run/wavemarks.h"
#include "utils/result.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace utils {
class ExitHook;
class PoolChanWt;
}  // namespace utils

namespace widgets {

class VerdictWriter;
class WorkerThreads;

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

// What a run sends, read once when its runner gets going.
struct RunPlan {
    qint64 concurrency = 1;
    QString url;
    QString method;
    global::AuthPlace auth = global::AuthPlace::Params;  // which template carries the AppKey
    global::AnswerRules answer;  // how the provider's answer becomes a verdict
    QString codeExp;             // failure codes that pause the run
    global::StringMap header;    // the AppKey filled in
    global::StringMap params;    // the AppKey filled in, the record fields still placeholders
};

class BatchRunner : public QObject {
    Q_OBJECT
public:
    // screen holds the values the run reads (record total, page size, failure codes) and the
    // run state it changes; it must outlive the runner.
    explicit BatchRunner(global::Screen& screen, QObject* parent = nullptr);
    ~BatchRunner() override;

    // The operator's confirmed start: state "start", button "暂停", and a runner thread that
    // works off the waiting records. A runner still finishing its wave after a pause hands
    // over to the new one once that wave is stored. Does nothing once stopped. GUI thread.
    void start();
    // A pause: state "pause", button "开始", status line "消息：" + message; the runner
    // leaves after the wave in flight. Any thread (a worker pauses on a failure).
    void pause(const QString& message);
    // Quitting: no new wave or run starts; waits for the wave in flight and stores its
    // verdicts, then joins every thread. Idempotent. Not from a thread of this runner.
    void stop();

    // True while a runner thread has not returned. Any thread.
    bool active() const;
    // Verdicts answered by the provider whose write failed: kept in memory, stored first by
    // the next start (their records are not sent again meanwhile). Any thread.
    int heldCount() const;
    // Forgets the held verdicts: their records were deleted (the table was cleared).
    void dropHeld();
    // Stores the held verdicts now, one pass (export and clear call it first, so that an
    // export holds every paid answer and a clear never drops one unseen). Call it only
    // while the runner is not active. Fails with the store's error while any is still held.
    utils::Result<void> storeHeldNow();
    // The held verdicts (ids and verdicts), for the recovery file.
    QList<model::HeldRecord> heldVerdicts() const;
    // Start-up: verdicts of the recovery file that the store refused again; held like the
    // others, so the next start stores them before its first wave.
    void holdRecovered(const QList<model::HeldRecord>& records);
    // Records this runner marked in flight and never sent whose marks are still to go.
    UnsentMarks& unsentMarks() { return m_unsent; }
    // After the offer at the end of a run: "完成" and ended() when nothing waits and
    // nothing is on offer any more. GUI thread.
    void endIfDone();

signals:
    // The wave was stored: the bar shows the share done.
    void waveDone(const widgets::WaveReport& wave);
    // The wave was short: nothing waits any more, the run ends after it (state "end").
    void allFetched();
    // More records are done than one page holds: the list shows page 1 afresh.
    void firstPageDone(qint64 pageSize);
    // A request paused the run (or the operator did).
    void paused(const QString& message);
    // The waiting records could not be read: paused, with an error dialog.
    void queueFailed(const QString& error);
    // Verdicts could not be stored; `held` of them wait in memory for the next start.
    // Paused, with the cause on the status line and in an error dialog.
    void verdictStoreFailed(int held, const QString& error);
    // The runner left its loop in state (also when a newer start took over).
    void left(global::RunState state);
    // The batch is done: button "完成" (unless paused meanwhile), page 1, the end dialog.
    void ended();
    // The last wave was stored but records wait on offer (undelivered or uncertain): paused
    // instead of "完成", page 1, and the offer; "完成" once the answers leave nothing to send.
    void pausedOnOffer();
    // The run stopped paused after its wave: page 1, with the verdicts of that wave.
    void stoppedPaused();

    // The run button shows mode, unless a later change is shown (see global::Screen).
    void buttonChanged(global::RunButtonMode mode, quint64 stamp);
    // The selected interface is not the batch's: nothing was sent, the run paused.
    void refused(const QString& why);

private:
    struct RunnerThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    class WaveLoop;  // one run's waves (batchrunner.cpp)

    void runGeneration(quint64 generation);
    RunPlan readPlan(const QString& api, QString* appKey) const;
    // Hands the wave's requests to the workers; the pool's Wait() returns once every answer
    // is judged and handed to the writer.
    std::unique_ptr<utils::PoolChanWt> sendWave(const RunPlan& plan, const QList<model::Persons>& wave);
    void runOne(const RunPlan& plan, const model::Persons& person);
    // A verdict the store refused: kept in memory for a later attempt. Any thread.
    void hold(const model::VerdictWrite& write);
    utils::Result<void> storeHeld(int passes);
    void toState(global::RunState state, global::RunButtonMode mode);
    // Records wait on offer (or their marks cannot be read). Any thread.
    bool onOffer() const;

    global::Screen& m_screen;
    std::unique_ptr<WorkerThreads> m_workers;
    std::unique_ptr<VerdictWriter> m_writer;  // made and stopped with the workers

    // Held by a runner thread for its whole life: two runners never fetch and dispatch at once.
    std::mutex m_runMutex;
    // Bumped by every start; a runner whose start has been superseded leaves its loop after
    // the wave in flight and hands over silently to the newer one.
    std::atomic<quint64> m_generation{0};
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_heldMutex;
    QMap<qint64, model::VerdictWrite> m_held;
    UnsentMarks m_unsent;

    mutable std::mutex m_threadsMutex;
    std::condition_variable m_threadsIdle;
    std::vector<RunnerThread> m_runners;
    int m_active = 0;  // under m_threadsMutex
    std::unique_ptr<utils::ExitHook> m_exitHook;  // GUI thread
};

}  // namespace widgets
