#pragma once
// Records whose request may have reached the provider without a verdict to show for it.
// They are kept in a table of their own in ./upload.db, "in_flight" (record id, state), so
// that a crash, a power cut or a failed transport never lets the program send a paid
// request again without the operator's word:
//   - a wave's records are marked before their requests go out (MarkInFlight), and the
//     transaction that stores a verdict removes the mark (UpdateResult);
//   - the next wave's records may be reserved earlier (ReserveNext): such a mark says the
//     request has not left yet. The wave leaves once the file of the wave let go
//     (sentwave.h) names it, without a commit here; the next marking commit (ReserveNext
//     or MarkInFlight, given that file's ids) turns those marks "in flight". At start-up a
//     reservation the file names is in flight, every other one is dropped without a
//     question (SettleReserved);
//   - a request that failed in transport stores its "处理失败" verdict and leaves a mark
//     that says whether the request certainly never left the machine or may have;
//   - start-up and the next start ask the operator about what is still marked.
// Every function is safe from any thread; each runs on the handle "queue".
#include "model/record.h"
#include "utils/result.h"

#include <QList>
#include <QString>

namespace model {

// The verdict texts of records kept after an interruption whose outcome is unknown.
extern const char* const kUnknownResult;   // "处理失败"
extern const char* const kUnknownMessage;  // why: the program was interrupted

// Marks the records ids as in flight, in one transaction, before their requests are sent.
// The commit survives a power cut (synchronous EXTRA, see sqlite.h). On failure nothing
// is marked and nothing may be sent. Fails with StillMarkedError() when one of them is
// still marked from an interrupted run that the operator has not resolved.
// unsent: marks of records an earlier run of this process marked and never sent (its
// release failed); they go first, in the same transaction. drop: marks of this run's that
// went "in flight" for a wave that is not sent after all; they go too. sent: the ids the
// sent-wave file names; their reservations turn in flight first of all. sentUnknown: the
// file could not be read; every reservation but those of unsent and drop turns in flight,
// as at start-up (SettleReserved), so that a start-up settle that failed never lets a wave
// take over a reservation whose request may have left.
utils::Result<void> MarkInFlight(const QList<qint64>& ids, const QList<qint64>& unsent = {},
                                 const QList<qint64>& drop = {}, const QList<qint64>& sent = {},
                                 bool sentUnknown = false);
QString StillMarkedError();

// Reserves, in one transaction, the up to n waiting records with the lowest ids that are
// neither in exclude nor marked: the records the next wave will send once the wave in
// flight (exclude) is answered. A reserved record is not counted as in flight anywhere.
// sent: as for MarkInFlight, turned in the same transaction. Returns the reserved records,
// or the error (nothing reserved, nothing turned).
utils::Result<QList<Persons>> ReserveNext(const QList<qint64>& exclude, qint64 n, const QList<qint64>& sent = {});
// Removes the in-flight or reserved marks of ids that were never sent (a run left before
// sending them). Fails with the store's error (nothing removed).
utils::Result<void> UnmarkUnsent(const QList<qint64>& ids);
// Start-up, in one transaction: reservations among sent (the ids the sent-wave file
// names) turn in flight, every other reservation is dropped (a run cut off before it sent
// those records). sentUnknown: the file could not be read; every reservation turns in
// flight then, so that none is sent again unasked. Returns how many went each way, or the
// error (nothing changed).
struct SettledReservations {
    qint64 turned = 0;
    qint64 dropped = 0;
};
utils::Result<SettledReservations> SettleReserved(const QList<qint64>& sent, bool sentUnknown);
// The same at start-up, with what the sent-wave file (sentwave.h) says; a file that cannot
// be read counts as unknown.
utils::Result<SettledReservations> SettleReservedAtStart();

// What is still marked, by record id in ascending order. inFlight: waiting records whose
// request went out and whose verdict was never stored (the program was interrupted);
// undelivered / uncertain: processed records whose verdict is a transport failure.
struct MarkedRecords {
    QList<qint64> inFlight;
    QList<qint64> undelivered;
    QList<qint64> uncertain;
    bool isEmpty() const { return inFlight.isEmpty() && undelivered.isEmpty() && uncertain.isEmpty(); }
};
utils::Result<MarkedRecords> ListMarked();

// The operator's answer about the interrupted records (MarkedRecords::inFlight), in one
// transaction. sendAgain: their marks go, the records are waiting again and the next run
// sends them. Otherwise they are stored as processed with kUnknownResult /
// kUnknownMessage. Returns the number of records resolved, or the error (nothing changed).
utils::Result<qint64> ResolveInterrupted(bool sendAgain);

// The operator's answer about one group of transport failures (Undelivered or
// Uncertain), in one transaction. sendAgain: the records are waiting again, their verdict
// cleared; otherwise they keep their "处理失败" verdict. Either way their marks go.
// Returns the number of records resolved, or the error (nothing changed).
utils::Result<qint64> ResolveFailed(Delivery group, bool sendAgain);

}  // namespace model
