#pragma once
// What keeps every record at one paid answer across interruptions: the runner's marking
// of a wave in flight, and the start-up question about records a cut-off run left marked
// (see model/inflight.h). GUI thread, except WaveMarker (the runner's thread).
#include "model/database.h"
#include "utils/instancelock.h"
#include "utils/quitsignals.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QWidget;

namespace widgets {

class BatchRunner;

// Records marked in flight by this runner and never sent, whose marks are still to go (the
// store refused to remove them). The next wave's marking drops them; at quit they go to the
// recovery file. One per BatchRunner; any thread.
class UnsentMarks {
public:
    QList<qint64> list() const;
    void remember(const QList<qint64>& ids);
    QList<qint64> take();

private:
    mutable std::mutex m_mutex;
    QList<qint64> m_ids;
};

// The runner's marking of its waves in flight (model/inflight.h), one object per run, on
// the runner's thread. A wave's records must be durably marked before they are sent; to
// keep that commit off the run's critical path, the records of the next wave are marked
// while the current wave's requests are out (the runner only waits then). A cut-off run
// may thus leave one wave more marked than it sent: the start-up question says "may".
class WaveMarker {
public:
    explicit WaveMarker(UnsentMarks& unsent)
        : m_unsent(unsent)
    {
    }
    // Before a wave's workers start: marks what is not yet marked by this run. Returns the
    // error text, empty on success; on an error nothing may be sent.
    QString markWave(const QList<model::Persons>& wave);
    // While the wave's requests are out: marks the records of the next wave (n of them).
    // A failure only costs the next wave its own commit.
    void premarkNext(const QList<model::Persons>& wave, qint64 n);
    // The run leaves: marks of records it never sent go. When the store has just refused
    // a write (storeRefusing), or refuses this one, they are remembered instead (not to
    // wait once more), dropped by the next wave's marking or written to the recovery file
    // at quit (UnsentMarks).
    void release(bool storeRefusing);

private:
    UnsentMarks& m_unsent;
    QList<qint64> m_premarked;
};

// The start-up question about records that were in flight when the program was cut off
// (count of them): true for "send again", false for "keep as 处理失败", nothing when the
// program quit before the operator answered (the records stay marked and the question
// comes again at the next start). Modal over parent; Esc and the close box do not answer.
std::optional<bool> AskInterrupted(QWidget* parent, qint64 count);

// Start-up, before the operator can start a run: when records are still marked in flight,
// asks once (ask; null: AskInterrupted) and applies the answer. Returns the number of
// records that were marked, or the error (shown in an error dialog too).
utils::Result<qint64> ResolveInterruptedAtStart(QWidget* parent,
                                                const std::function<std::optional<bool>(qint64)>& ask = {});

// Start-up, first of all once the window exists: stores the verdicts of the recovery file
// (model/recovery.h) and removes it. Returns false when they could not be stored: they
// are then held by runner, which stores them before its first wave, and the caller
// leaves the in-flight question for the next start (the store refuses writes anyway).
bool StoreRecoveredAtStart(BatchRunner& runner);

// The working folder's lock ("./upload.db.lock"), taken before anything touches the
// folder. Null when another instance holds it, after a modal dialog has said so; the
// caller then exits without touching anything. A lock that cannot be taken for another
// reason is logged and the program goes on without it.
std::unique_ptr<utils::InstanceLock> TakeFolderLock();
// The text of that dialog.
QString SecondInstanceText();

// The run button's "开始", before its confirmation: records whose request failed in
// transport during an earlier run are offered again, each group on its own: those that
// certainly never left ("未送达，未计费") and those that may have reached the provider.
// The operator's answers are stored; then next runs (also when nothing was marked, or the
// marks could not be read).
void OfferFailedAgain(std::function<void()> next);
// The texts of those two questions, for count records.
QString UndeliveredQuestion(qint64 count);
QString UncertainQuestion(qint64 count);

// quitSignals (SIGTERM, SIGINT, SIGHUP) close window the way its close box does: the wave in flight
// is finished and stored, and the program exits 0.
void CloseOnQuitSignals(utils::QuitSignals* quitSignals, QWidget* window);
// The Windows session ends (QuitSignals::sessionEnding): Windows may end the process as
// soon as the message is answered, so finish (what main does after its event loop: the
// window destroyed, the wave in flight stored) runs right there, once. With a modal
// dialog's loop on the stack the window cannot go yet; finish then runs after the loops
// have closed, as after any quit.
void FinishOnSessionEnd(utils::QuitSignals* quitSignals, std::function<void()> finish);

}  // namespace widgets
