#pragma once
// Verdicts the provider answered whose write the store still refused when the program
// quit: written whole (then renamed) to an owner-only file beside the database,
// "./upload.db.recovery", and stored by the next start before anything else. Holds record
// ids and verdict texts only, never a record's personal fields. Safe from any thread; one
// writer at a time.
#include "model/database.h"

#include <QList>

namespace model {

struct HeldRecord {
    qint64 id = 0;
    Verdict verdict;
    Delivery delivery = Delivery::Answered;
};

extern const char* const kRecoveryPath;

// Replaces the file with records (none: removes it). Returns the error text, empty on
// success; on failure an earlier file is left as it was.
QString WriteRecoveryFile(const QList<HeldRecord>& records);
// The records of the file; empty when there is none. error set when it cannot be read.
utils::Result<QList<HeldRecord>> ReadRecoveryFile();
// Stores records in one transaction, as UpdateResult would (marks included), but only for
// records still waiting with their in-flight mark: a verdict never lands on a record that
// was stored meanwhile or on a new record that took a cleared one's number. Returns the
// records stored, or the error (nothing stored).
utils::Result<qint64> StoreRecovered(const QList<HeldRecord>& records);

}  // namespace model
