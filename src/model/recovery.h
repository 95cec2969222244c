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

// What the file holds: the held verdicts, and the records marked in flight that were
// never sent (their marks could not be removed at quit).
struct Recovery {
    QList<HeldRecord> held;
    QList<qint64> unsent;
    bool isEmpty() const { return held.isEmpty() && unsent.isEmpty(); }
};

// Replaces the file with recovery (empty: removes it). On failure an earlier file is left
// as it was. A file this process found unreadable and could not move aside is never
// replaced or removed (an error then).
utils::Result<void> WriteRecoveryFile(const Recovery& recovery);
// The contents of the file; empty when there is none. error set when it cannot be read
// whole (cut short, garbled): value then holds what still parses, each verdict whose
// object is complete and each unsent id whose list entry is.
utils::Result<Recovery> ReadRecoveryFile();
// Moves the file aside, beside it, under a name with the time in it
// ("upload.db.recovery.<yyyyMMdd-HHmmss>.damaged"), owner-only, so that an unreadable file
// is kept for support and the next start does not meet it again. Returns the new path, or
// the error (the file is then where it was).
utils::Result<QString> SetRecoveryFileAside();
// Stores the held verdicts in one transaction, as UpdateResult would (marks included), but
// only for records still waiting with their mark (in flight, or reserved for a wave the
// sent-wave file names): a verdict never lands on a
// record that was stored meanwhile or on a new record that took a cleared one's number.
// The marks of the unsent records go in the same transaction. Returns the verdicts
// stored, or the error (nothing changed).
utils::Result<qint64> StoreRecovered(const Recovery& recovery);

}  // namespace model
