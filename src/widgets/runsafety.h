#pragma once
// What keeps every record at one paid answer across interruptions, on the window's side:
// the start-up question about records a cut-off run left marked (see model/inflight.h), the
// offer of transport failures, the recovery file at start, the quit signals. GUI thread.
// The runner's marking of its waves is in wavemarks.h, the folder's lock in folderlock.h.
#include "model/database.h"
#include "utils/quitsignals.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace widgets {

class BatchRunner;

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

// The Windows session ends (QuitSignals::sessionEnding): Windows may end the process as
// soon as the message is answered, so finish (what main does after its event loop: the
// window destroyed, the wave in flight stored) runs right there, once. With a modal
// dialog's loop on the stack the window cannot go yet; finish then runs after the loops
// have closed, as after any quit.
void FinishOnSessionEnd(utils::QuitSignals* quitSignals, std::function<void()> finish);

}  // namespace widgets
