#include "model/inflight.h"

#include "model/database.h"
#include "model/sentwave.h"
#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"

namespace model {

// Stored in data_source as the result itself. ResultText translates only "1" and "2", so this text
// is shown as it stands.
const char* const kUnknownResult = "处理失败";
const char* const kUnknownMessage = "结果未知：程序中断，服务商可能已计费";

namespace detail {

// The primary key on id gives a record one mark at most; the INSERT OR REPLACE statements rely on
// it to overwrite an older state. Several statements write the state as a literal 0, which has to
// stay equal to kStateInFlight.
const char* const kInFlightScript =
    "CREATE TABLE IF NOT EXISTS in_flight(\n"
    "\t\tid integer primary key,\n"
    "\t\tstate integer NOT NULL DEFAULT 0\n"
    "\t);";

// Answered ends as kStateInFlight, which does not mean a mark is kept: commitGroup reads that
// value as "delete the mark", and ResolveFailed reads it as "not a failure group".
int StateOf(Delivery delivery)
{
    switch (delivery) {
    case Delivery::Answered:
        break;
    case Delivery::Undelivered:
        return kStateUndelivered;
    case Delivery::Uncertain:
        return kStateUncertain;
    }
    return kStateInFlight;
}

}  // namespace detail

namespace {

const QString kQueue = QStringLiteral("queue");

// Runs fn inside one write transaction on the handle "queue" (the table made first), and
// commits when fn returns no error. Returns the error text, empty on success.
template <typename Fn>
QString inTransaction(const char* what, Fn fn)
{
    // A failed lease returns before anything is logged; errors from the transaction itself are
    // logged below.
    auto lease = detail::LeaseOf(kQueue);
    if (!lease.ok())
        return lease.error;
    Connection& conn = *lease.value;
    // The table is made before fn runs because fn prepares statements against it, and preparing
    // fails on a missing table. Statements local to fn are finalized when it returns.
    const QString error = detail::Committed(conn, [&]() -> QString {
        if (QString made = conn.exec(detail::kInFlightScript); !made.isEmpty())
            return made;
        return fn(conn);
    });
    if (!error.isEmpty())
        utils::Log({QString::fromLatin1(what), error});
    return error;
}

// Binds ints in list order, the first value to parameter 1; an empty list suits a statement
// without parameters. Callers that need the row count read conn.changes() straight afterwards.
QString runBound(Connection& conn, const QByteArray& sql, const QList<qint64>& ints)
{
    Statement st(conn, sql);
    for (int i = 0; i < ints.size(); ++i)
        if (!st.bindInt64(i + 1, ints.at(i)))
            return st.error();
    if (!st.run())
        return st.error().isEmpty() ? QStringLiteral("statement failed") : st.error();
    return {};
}

// The reservations among sent (the wave last let go, sentwave.h) become in flight: their
// requests may have left. Records stored meanwhile have no mark any more and stay so.
// Returns how many turned, or the error.
utils::Result<qint64> turnSent(Connection& conn, const QList<qint64>& sent)
{
    qint64 turned = 0;
    Statement st(conn, QByteArrayLiteral("UPDATE in_flight SET state = ? WHERE id = ? AND state = ?;"));
    for (qint64 id : sent) {
        st.reset();
        if (!st.bindInt64(1, detail::kStateInFlight) || !st.bindInt64(2, id) || !st.bindInt64(3, detail::kStateReserved)
            || !st.run())
            return {turned, st.error().isEmpty() ? QStringLiteral("mark not written") : st.error()};
        turned += conn.changes();
    }
    return {turned, {}};
}

// Every reservation becomes in flight: the sent-wave file cannot say which wave left.
QString turnAllReserved(Connection& conn)
{
    return runBound(conn, QByteArrayLiteral("UPDATE in_flight SET state = ? WHERE state = ?;"),
                    {detail::kStateInFlight, detail::kStateReserved});
}

}  // namespace

QString StillMarkedError()
{
    return QStringLiteral("有记录在上次程序中断时已发出、结果未知，未再次发送；请重新启动程序，选择重新发送或保留为处理失败");
}

utils::Result<void> MarkInFlight(const QList<qint64>& ids, const QList<qint64>& unsent, const QList<qint64>& drop,
                                 const QList<qint64>& sent, bool sentUnknown)
{
    if (ids.isEmpty() && unsent.isEmpty() && drop.isEmpty() && sent.isEmpty() && !sentUnknown)
        return {};
    return {inTransaction("MarkInFlight:", [&](Connection& conn) -> QString {
        // First: a reservation whose wave left is in flight, so the check below sees it.
        if (const utils::Result<qint64> turned = turnSent(conn, sent); !turned.ok())
            return turned.error;
        Statement gone(conn, QByteArrayLiteral("DELETE FROM in_flight WHERE id = ? AND state IN (?, ?);"));
        for (const QList<qint64>* list : {&unsent, &drop}) {
            for (qint64 id : *list) {
                gone.reset();
                if (!gone.bindInt64(1, id) || !gone.bindInt64(2, detail::kStateInFlight)
                    || !gone.bindInt64(3, detail::kStateReserved) || !gone.run())
                    return gone.error().isEmpty() ? QStringLiteral("mark not removed") : gone.error();
            }
        }
        // This process knows the marks above were never sent; of any other reservation,
        // with no file to say which wave left, none may be taken over.
        if (sentUnknown)
            if (QString e = turnAllReserved(conn); !e.isEmpty())
                return e;
        // A record that still carries a mark was in flight when an earlier run was cut
        // off, and the operator has not yet said whether to send it again: this wave must
        // not send it. A record whose mark is a transport failure or a reservation is
        // marked afresh.
        Statement check(conn, QByteArrayLiteral("SELECT COUNT(*) FROM in_flight WHERE id = ? AND state = 0;"));
        Statement st(conn, QByteArrayLiteral("INSERT OR REPLACE INTO in_flight (id, state) VALUES (?, 0);"));
        for (qint64 id : ids) {
            check.reset();
            if (!check.bindInt64(1, id) || check.step() != Statement::Step::Row)
                return check.error().isEmpty() ? QStringLiteral("mark not read") : check.error();
            if (check.columnInt64(0) > 0)
                return StillMarkedError();
            st.reset();
            if (!st.bindInt64(1, id) || !st.run())
                return st.error().isEmpty() ? QStringLiteral("mark not written") : st.error();
        }
        return {};
    })};
}

utils::Result<QList<Persons>> ReserveNext(const QList<qint64>& exclude, qint64 n, const QList<qint64>& sent)
{
    QList<Persons> next;
    const QString error = inTransaction("ReserveNext:", [&](Connection& conn) -> QString {
        if (const utils::Result<qint64> turned = turnSent(conn, sent); !turned.ok())
            return turned.error;
        // The wave in flight is still waiting: read one wave more than needed and skip it.
        Statement st(conn, QByteArrayLiteral("SELECT * FROM data_source WHERE completed = 0 AND id NOT IN "
                                             "(SELECT id FROM in_flight) ORDER BY id LIMIT ?;"));
        if (!st.bindInt64(1, n + exclude.size()))
            return st.error();
        Statement::Step step;
        while ((step = st.step()) == Statement::Step::Row && next.size() < n) {
            Persons person;
            if (QString e = detail::ReadPerson(st, person); !e.isEmpty())
                return e;
            if (!exclude.contains(person.Id))
                next << person;
        }
        if (step == Statement::Step::Error)
            return st.error();
        Statement mark(conn, QByteArrayLiteral("INSERT INTO in_flight (id, state) VALUES (?, ?);"));
        for (const Persons& p : std::as_const(next)) {
            mark.reset();
            if (!mark.bindInt64(1, p.Id) || !mark.bindInt64(2, detail::kStateReserved) || !mark.run())
                return mark.error().isEmpty() ? QStringLiteral("mark not written") : mark.error();
        }
        return {};
    });
    if (!error.isEmpty())
        return {{}, error};
    return {next, {}};
}

utils::Result<void> UnmarkUnsent(const QList<qint64>& ids)
{
    if (ids.isEmpty())
        return {};
    return {inTransaction("UnmarkUnsent:", [&ids](Connection& conn) -> QString {
        Statement st(conn, QByteArrayLiteral("DELETE FROM in_flight WHERE id = ? AND state IN (?, ?);"));
        for (qint64 id : ids) {
            st.reset();
            if (!st.bindInt64(1, id) || !st.bindInt64(2, detail::kStateInFlight)
                || !st.bindInt64(3, detail::kStateReserved) || !st.run())
                return st.error().isEmpty() ? QStringLiteral("mark not removed") : st.error();
        }
        return {};
    })};
}

utils::Result<SettledReservations> SettleReserved(const QList<qint64>& sent, bool sentUnknown)
{
    SettledReservations settled;
    const QString error = inTransaction("SettleReserved:", [&](Connection& conn) -> QString {
        if (sentUnknown) {
            // Which wave left cannot be read: none of them is dropped unasked.
            if (QString e = turnAllReserved(conn); !e.isEmpty())
                return e;
            settled.turned = conn.changes();
            return {};
        }
        const utils::Result<qint64> turned = turnSent(conn, sent);
        if (!turned.ok())
            return turned.error;
        settled.turned = turned.value;
        if (QString e = runBound(conn, QByteArrayLiteral("DELETE FROM in_flight WHERE state = ?;"),
                                 {detail::kStateReserved});
            !e.isEmpty())
            return e;
        settled.dropped = conn.changes();
        return {};
    });
    if (!error.isEmpty())
        return {{}, error};
    return {settled, {}};
}

utils::Result<SettledReservations> SettleReservedAtStart()
{
    const utils::Result<SentWave> sent = ReadSentWave();
    if (!sent.ok())
        utils::Log({QStringLiteral("发送记录文件无法读取："), sent.error});
    return SettleReserved(sent.value.ids, sent.value.state == SentWave::State::Damaged);
}

utils::Result<MarkedRecords> ListMarked()
{
    // A mark counts only while its record is in the state the mark speaks of: in flight
    // while the record waits, a transport failure while it is processed.
    MarkedRecords marked;
    const QString error = inTransaction("ListMarked:", [&marked](Connection& conn) -> QString {
        // The join leaves out marks whose record is gone. They are not deleted here.
        Statement st(conn, QByteArrayLiteral(
                               "SELECT f.id, f.state FROM in_flight f JOIN data_source d ON d.id = f.id "
                               "WHERE (f.state = 0 AND d.completed = 0) OR (f.state != 0 AND d.completed != 0) "
                               "ORDER BY f.id;"));
        Statement::Step s;
        while ((s = st.step()) == Statement::Step::Row) {
            const qint64 id = st.columnInt64(0);
            switch (st.columnInt64(1)) {
            case detail::kStateInFlight:
                marked.inFlight << id;
                break;
            case detail::kStateUndelivered:
                marked.undelivered << id;
                break;
            case detail::kStateUncertain:
                marked.uncertain << id;
                break;
            default:  // reserved: nothing left the machine
                break;
            }
        }
        return s == Statement::Step::Error ? st.error() : QString();
    });
    return {marked, error};
}

utils::Result<qint64> ResolveInterrupted(bool sendAgain)
{
    qint64 resolved = 0;
    const QString error = inTransaction("ResolveInterrupted:", [&](Connection& conn) -> QString {
        if (!sendAgain) {
            // Must run before the marks are deleted, because the subquery finds the records
            // through them. The test on completed protects a verdict stored meanwhile.
            Statement st(conn, QByteArrayLiteral(
                                   "UPDATE data_source SET completed = 1, result = ?, msg = ?, jobid = '' "
                                   "WHERE completed = 0 AND id IN (SELECT id FROM in_flight WHERE state = 0);"));
            if (!st.bindText(1, QString::fromUtf8(kUnknownResult)) || !st.bindText(2, QString::fromUtf8(kUnknownMessage))
                || !st.run())
                return st.error();
            // Read now, because the DELETE below replaces the connection's change count.
            resolved = conn.changes();
        }
        // Marks of records that are gone or were stored meanwhile go too.
        if (QString e = runBound(conn, QByteArrayLiteral("DELETE FROM in_flight WHERE state = 0;"), {}); !e.isEmpty())
            return e;
        // Waiting records need no update to be sent again, so the number of deleted marks is the
        // result here.
        if (sendAgain)
            resolved = conn.changes();
        return {};
    });
    utils::Log({QStringLiteral("中断时在途的记录："), sendAgain ? QStringLiteral("重新发送") : QStringLiteral("保留为处理失败"),
                QString::number(resolved)});
    return {resolved, error};
}

utils::Result<qint64> ResolveFailed(Delivery group, bool sendAgain)
{
    const int state = detail::StateOf(group);
    // Without this stop, Answered would select state 0 and delete the marks of interrupted
    // records.
    if (state == detail::kStateInFlight)
        return {0, QStringLiteral("no such group")};
    qint64 resolved = 0;
    const QString error = inTransaction("ResolveFailed:", [&](Connection& conn) -> QString {
        if (sendAgain) {
            // Needs the marks to find its records, so it precedes the DELETE.
            const QString e = runBound(
                conn,
                QByteArrayLiteral("UPDATE data_source SET completed = 0, result = '', msg = '', jobid = '' "
                                  "WHERE completed != 0 AND id IN (SELECT id FROM in_flight WHERE state = ?);"),
                {state});
            if (!e.isEmpty())
                return e;
            resolved = conn.changes();
        }
        if (QString e = runBound(conn, QByteArrayLiteral("DELETE FROM in_flight WHERE state = ?;"), {state});
            !e.isEmpty())
            return e;
        // The two answers count different rows: with five marks of which one has lost its record,
        // sending again reports 4 updated records and keeping reports 5 deleted marks.
        if (!sendAgain)
            resolved = conn.changes();
        return {};
    });
    return {resolved, error};
}

}  // namespace model
