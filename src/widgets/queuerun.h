#pragma once
// The batch runner: works off every waiting record in waves of n workers.
#include "global/api.h"
#include "model/database.h"
#include "model/recovery.h"
#include "utils/chanwt.h"
#include "widgets/runreporter.h"

#include <memory>

namespace widgets {

// Carries out a whole run on the calling thread; returns when it has ended or paused.
// At most one runner works at a time: a second call waits until the first has returned.
// The run's effects on the window go through reporter (null: WindowReporter()).
void queueRun(std::shared_ptr<RunReporter> reporter = {});

// One worker: fills, sends, judges and stores one record, then frees its pool place.
void apiRequest(const std::shared_ptr<utils::PoolChanWt>& pool, const std::shared_ptr<RunReporter>& reporter,
                const QString& url, const QString& method, const QString& checkCode,
                const global::StringMap& header, global::StringMap params, model::Persons person,
                const global::RuleMap& response);

// Starts queueRun on a background thread (the run button's "确认"). Does nothing once
// StopRunner has been called.
void StartRunner(std::shared_ptr<RunReporter> reporter = {});
// True while a runner started by StartRunner has not returned.
bool RunnerActive();

// Quitting: no new wave or run starts; waits for the wave in flight (its requests end
// within their time-out) and stores its verdicts, then joins the runner and worker
// threads. Bounded: should they not return in time, the process ends at once rather than
// hang or free what they still use. Called once the event loop has returned.
void StopRunner();

// Verdicts answered by the provider whose write failed: kept in memory, stored first by
// the next start (their records are not sent again meanwhile).
int HeldVerdictCount();
// Forgets the held verdicts: their records were deleted (the table was cleared).
void DropHeldVerdicts();
// Stores the held verdicts now, one pass (export and clear call it first, so that an
// export holds every paid answer and a clear never drops one unseen). Call it only while
// no runner is active. Returns the store's error, empty once nothing is held.
QString StoreHeldVerdicts();
// The held verdicts, for the recovery file StopRunner writes when the store still refuses
// them at quit.
QList<model::HeldRecord> HeldVerdicts();
// Start-up: verdicts of the recovery file that the store refused again; held like the
// others, so the next start stores them before its first wave.
void HoldRecoveredVerdicts(const QList<model::HeldRecord>& records);

}  // namespace widgets
