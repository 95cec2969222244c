#pragma once
// What keeps every record at one paid answer across interruptions: the runner's marking
// of a wave in flight, and the start-up question about records a cut-off run left marked
// (see model/inflight.h). GUI thread, except WaveMarker (the runner's thread). The folder's
// lock is in folderlock.h.
#include "model/database.h"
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
// the runner's thread except sendNext/sent (the worker storing a wave's last verdict). A
// wave's records must be durably marked before they are sent, and only then: a cut-off run
// names exactly the records whose request may have left. To keep that commit off the
// run's critical path, the records of the next wave are reserved while the current wave's
// requests are out (the runner only waits then), and the transaction that stores the
// wave's last verdict turns the reservation into "in flight" just before the next wave
// goes. A reserved record was never sent: start-up drops the mark without a question.
class WaveMarker {
public:
    explicit WaveMarker(UnsentMarks& unsent)
        : m_unsent(unsent)
    {
    }
    // Before a wave's workers start: marks in flight what the last verdict did not, and
    // drops the marks of records that went in flight for it but are not in wave. Commits
    // only when there is such a difference. Returns the error text, empty on success; on
    // an error nothing may be sent.
    QString markWave(const QList<model::Persons>& wave);
    // While the wave's requests are out: reserves the records of the next wave (n of
    // them). A failure only costs the next wave its own commit.
    void reserveNext(const QList<model::Persons>& wave, qint64 n);
    // The worker about to store the wave's last verdict, when the run goes on: the
    // reserved records, to turn in flight in that verdict's transaction (empty when none
    // are reserved yet; waits while a reservation is being written). sent(ok) then says
    // whether that transaction committed.
    QList<qint64> sendNext();
    void sent(bool ok);
    // The run leaves: marks of records it never sent go. When the store has just refused
    // a write (storeRefusing), or refuses this one, they are remembered instead (not to
    // wait once more), dropped by the next wave's marking or written to the recovery file
    // at quit (UnsentMarks).
    void release(bool storeRefusing);

private:
    UnsentMarks& m_unsent;
    std::mutex m_mutex;          // reserveNext against sendNext
    QList<qint64> m_reserved;    // under m_mutex
    bool m_handedOut = false;    // under m_mutex: sendNext gave them to a verdict
    bool m_inFlight = false;     // under m_mutex: that verdict's transaction committed
};

// The start-up question about records that were in flight when the program was cut off
// (count of them): true for "send again", false for "keep as 处理失败", nothing when the
// program quit before the operator answered (the records stay marked and the question
// comes again at the next start). Modal over parent; Esc and the close box do not answer.
std::optional<bool> AskInterrupted(QWidget* parent, qint64 count);

// Start-up, before the operator can start a run: records reserved for a wave that never
// left go back to waiting; when records are still marked in flight, asks once (ask; null: AskInterrupted) and applies the answer. Returns the number of
// records that were marked, or the error (shown in an error dialog too).
utils::Result<qint64> ResolveInterruptedAtStart(QWidget* parent,
                                                const std::function<std::optional<bool>(qint64)>& ask = {});

// Start-up, first of all once the window exists: stores the verdicts of the recovery file
// (model/recovery.h) and removes it. A file that cannot be read whole is moved aside
// instead, the operator is told where, and what still parses in it is stored. Returns
// false when they could not be stored: they are then held by runner, which stores them
// before its first wave, and the caller leaves the in-flight question for the next start
// (the store refuses writes anyway). Also false when an unreadable file could not even be
// moved aside: it stays, and the in-flight question waits until it is read.
bool StoreRecoveredAtStart(BatchRunner& runner);
// What the operator reads when the recovery file could not be read whole (error): it was
// moved to movedTo, and readable verdicts in it still parsed and were stored.
QString DamagedRecoveryText(const QString& error, const QString& movedTo, qint64 readable);

// The run button's "开始", before its confirmation: records whose request failed in
// transport during an earlier run are offered again, each group on its own: those that
// certainly never left ("未送达，未计费") and those that may have reached the provider.
// The operator's answers are stored; then next runs (also when nothing was marked, or the
// marks could not be read). Only a button answers: Esc and the close box do nothing, and a
// box ended by a quit signal stores nothing and next does not run.
void OfferFailedAgain(std::function<void()> next);
// The texts of those two questions, for count records.
QString UndeliveredQuestion(qint64 count);
QString UncertainQuestion(qint64 count);

// quitSignals (SIGTERM, SIGINT, SIGHUP) close window the way its close box does: the wave in flight
// is finished and stored, and the program exits 0. An open question is ended unanswered.
void CloseOnQuitSignals(utils::QuitSignals* quitSignals, QWidget* window);
// The Windows session ends (QuitSignals::sessionEnding): Windows may end the process as
// soon as the message is answered, so finish (what main does after its event loop: the
// window destroyed, the wave in flight stored) runs right there, once. With a modal
// dialog's loop on the stack the window cannot go yet; finish then runs after the loops
// have closed, as after any quit.
void FinishOnSessionEnd(utils::QuitSignals* quitSignals, std::function<void()> finish);

}  // namespace widgets
