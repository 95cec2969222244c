#pragma once
// Helpers shared by the store's sources (database.cpp, queries.cpp, inflight.cpp,
// recovery.cpp, batchinterface.cpp); not part of the model API. Any thread, as the store.
#include "model/record.h"
#include "model/sqlite.h"

#include <QString>

namespace model::detail {

// The error item of a diagnostic line: the text, or "none" when there was no error.
inline QString errorItem(const QString& error)
{
    return error.isEmpty() ? QStringLiteral("none") : error;
}

// A connection of the handle name on loan (the handle opened or taken from the cache).
// Fails with the handle's or the pool's error text.
utils::Result<Handle::Lease> LeaseOf(const QString& name);

// Runs fn() inside one write transaction on conn and commits when it returns no error;
// otherwise the transaction is rolled back. Returns the error text, empty on success.
template <typename Fn>
QString Committed(Connection& conn, Fn fn)
{
    Transaction tx(conn);
    QString error = tx.beginError();
    if (error.isEmpty())
        error = fn();
    if (error.isEmpty())
        error = tx.commit();
    return error;
}

// Reads the current row of a "select *" on data_source by position into person. Fields
// after a column that cannot be read keep their empty or zero value. Returns the error
// text, empty when the whole row was read.
QString ReadPerson(const Statement& st, Persons& person);

// The table of records in flight (inflight.h), made where it is first needed, and the
// states of its rows.
extern const char* const kInFlightScript;
constexpr int kStateInFlight = 0;
constexpr int kStateUndelivered = 1;
constexpr int kStateUncertain = 2;
// Marked for the next wave and not sent: nothing may have left, so the mark is dropped
// without a word (a run that was cut off never got to send them).
constexpr int kStateReserved = 3;
// The state a verdict's delivery leaves; kStateInFlight for an answered request, which
// leaves no mark.
int StateOf(Delivery delivery);

// The batch's interface (batchinterface.h), inside a caller's transaction on conn.
extern const char* const kBatchInterfaceScript;
utils::Result<QString> ReadBatchInterface(Connection& conn);
QString WriteBatchInterface(Connection& conn, const QString& name);
QString ClearBatchInterface(Connection& conn);

}  // namespace model::detail
