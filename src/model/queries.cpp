// The statements that read and change the records of "data_source". Each statement runs on
// a connection leased from its handle's pool for exactly as long as the statement lives;
// locals are declared lease first, statement second, so the statement is finalized before
// its connection goes back.
#include "model/database.h"

#include "model/fields.h"
#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"
#include "utils/personalmask.h"

#include <QStringEncoder>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

namespace model {

namespace detail {

QString ReadPerson(const Statement& st, Persons& person)
{
    person = Persons{};
    const int columns = st.columnCount();
    auto missing = [](int col) { return QStringLiteral("column %1 is missing").arg(col); };
    auto readInt = [&](int col, qint64& out) -> QString {
        if (col >= columns)
            return missing(col);
        if (!st.columnIsInteger(col))
            return QStringLiteral("column %1: \"%2\" is not an integer").arg(col).arg(st.columnText(col));
        out = st.columnInt64(col);
        return {};
    };
    auto readText = [&](int col, QString& out) -> QString {
        if (col >= columns)
            return missing(col);
        if (st.columnIsNull(col))
            return QStringLiteral("column %1: NULL is not a text").arg(col);
        out = st.columnText(col);
        return {};
    };
    // "select *" gives the columns in the column table's order.
    int col = 0;
    for (const RecordColumn& c : RecordColumns()) {
        const QString error = c.integer ? readInt(col, person.*c.integer) : readText(col, person.*c.text);
        if (!error.isEmpty())
            return error;
        ++col;
    }
    return {};
}

}  // namespace detail

namespace {

using detail::errorItem;

const QString kDisk = QStringLiteral("disk");
const QString kQueue = QStringLiteral("queue");

// Runs a one-row, one-integer query. Returns the value or the error.
utils::Result<qint64> countQuery(Handle& handle, const QByteArray& sql)
{
    auto lease = handle.Acquire();
    if (!lease.ok())
        return {0, lease.error};
    Statement st(*lease.value, sql);
    if (!st.ok())
        return {0, st.error()};
    switch (st.step()) {
    case Statement::Step::Row:
        if (!st.columnIsInteger(0))
            return {0, QStringLiteral("count is not an integer")};
        return {st.columnInt64(0), {}};
    case Statement::Step::Done:
        return {0, QStringLiteral("no rows in result set")};
    case Statement::Step::Error:
        break;
    }
    return {0, st.error()};
}

// The header cell texts that name a column; anything else becomes the marker "---", which
// SQLite rejects, so a wrong template fails as a whole.
QByteArray columnFor(const QString& header)
{
    // Only the input fields come from a workbook; a verdict or state header names none.
    if (const RecordColumn* c = ColumnForTitle(header); c && c->field)
        return QByteArray(c->column.data(), c->column.size());
    return QByteArrayLiteral("---");
}

QByteArray insertText(const QByteArray& columnList, const QList<const QStringList*>& rows)
{
    QByteArray sql = "INSERT INTO data_source (" + columnList + ") VALUES ";
    qsizetype markers = 0;
    for (const QStringList* row : rows)
        markers += row->size();
    sql.reserve(sql.size() + markers * 2 + rows.size() * 3);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            sql += ',';
        sql += '(';
        for (qsizetype c = 0; c < rows[r]->size(); ++c) {
            if (c > 0)
                sql += ',';
            sql += '?';
        }
        sql += ')';
    }
    sql += ';';
    return sql;
}


// One verdict write waiting for its group commit (see UpdateResult). Lives on the
// caller's stack; the committer fills changed/error, then done under the queue's mutex.
struct PendingWrite {
    QByteArray sql;
    Verdict verdict;
    qint64 id = 0;
    int markState = detail::kStateInFlight;  // kStateInFlight: the mark goes
    qint64 changed = 0;
    QString error;
    bool done = false;
};

struct WriteQueue {
    std::mutex mutex;
    std::condition_variable finished;
    std::vector<PendingWrite*> pending;
    bool committing = false;
};

WriteQueue& writeQueue()
{
    static auto* queue = new WriteQueue;  // never destroyed, like the handle cache
    return *queue;
}

// Runs the writes of one group in a single transaction, each inside a savepoint of its
// own so that a statement that fails undoes only itself. A failure of the transaction as
// a whole (no connection, BEGIN or COMMIT refused, e.g. a lock another process holds past
// the busy wait) fails every write of the group: none of them is stored.
void commitGroup(Handle& handle, const std::vector<PendingWrite*>& group)
{
    auto failAll = [&group](const QString& error) {
        for (PendingWrite* w : group) {
            w->changed = 0;
            w->error = error;
        }
    };
    auto lease = handle.Acquire();
    if (!lease.ok()) {
        failAll(lease.error);
        return;
    }
    Connection& conn = *lease.value;
    Transaction tx(conn);
    if (!tx.beginError().isEmpty()) {
        failAll(tx.beginError());
        return;
    }
    // An older file has no table of marks yet; making it here costs nothing once it exists.
    if (const QString error = conn.exec(detail::kInFlightScript); !error.isEmpty()) {
        failAll(error);
        return;
    }
    for (PendingWrite* w : group) {
        if (const QString error = conn.exec("SAVEPOINT verdict;"); !error.isEmpty()) {
            failAll(error);
            return;
        }
        {
            Statement st(conn, w->sql);
            const bool bound = st.ok() && st.bindText(1, w->verdict.result) && st.bindText(2, w->verdict.message)
                               && st.bindText(3, w->verdict.jobId);
            if (bound && st.run())
                w->changed = conn.changes();
            else  // never empty: an empty error would read as "stored"
                w->error = st.error().isEmpty() ? QStringLiteral("verdict not written") : st.error();
        }
        if (w->error.isEmpty()) {
            // The mark changes with the verdict, or neither does.
            const bool keep = w->markState != detail::kStateInFlight && w->changed > 0;
            Statement mark(conn, keep ? QByteArrayLiteral("INSERT OR REPLACE INTO in_flight (id, state) VALUES (?, ?);")
                                      : QByteArrayLiteral("DELETE FROM in_flight WHERE id = ?;"));
            const bool bound = mark.bindInt64(1, w->id) && (!keep || mark.bindInt64(2, w->markState));
            if (!bound || !mark.run())
                w->error = mark.error().isEmpty() ? QStringLiteral("mark not written") : mark.error();
        }
        if (w->error.isEmpty()) {
            if (const QString error = conn.exec("RELEASE verdict;"); !error.isEmpty()) {
                failAll(error);
                return;
            }
        } else if (!conn.exec("ROLLBACK TO verdict; RELEASE verdict;").isEmpty()) {
            // SQLite rolled the whole transaction back itself (I/O error, full disk): the
            // savepoint is gone, and with it every earlier write of the group.
            const QString error = w->error;
            failAll(error);
            return;
        }
    }
    if (const QString error = tx.commit(); !error.isEmpty())
        failAll(error);
}

}  // namespace

utils::Result<DataPage> GetDataList(qint64 pageSize, qint64 page)
{
    auto handle = InitDB(kDisk);
    if (!handle.ok()) {
        return {{}, handle.error};
    }
    auto total = countQuery(*handle.value, QByteArrayLiteral("SELECT COUNT(*) FROM data_source;"));
    if (!total.ok()) {
        utils::LogLine(total.error);
        return {{}, total.error};
    }

    auto lease = handle.value->Acquire();
    if (!lease.ok()) {
        utils::Log({QStringLiteral("selectDB:"), handle.value->name(), lease.error});
        return {{}, lease.error};
    }
    Statement st(*lease.value, QByteArrayLiteral("select * from data_source limit ? offset ? ;"));
    if (!st.ok() || !st.bindInt64(1, pageSize) || !st.bindInt64(2, pageSize * (page - 1))) {
        utils::Log({QStringLiteral("selectDB:"), handle.value->name(), st.error()});
        return {{}, st.error()};
    }
    DataPage result;
    result.total = total.value;
    Statement::Step s;
    while ((s = st.step()) == Statement::Step::Row) {
        Persons person;
        const QString error = detail::ReadPerson(st, person);
        if (!error.isEmpty())
            return {{}, error};
        result.records.append(person);
    }
    if (s == Statement::Step::Error) {
        utils::LogLine(st.error());
        return {result, st.error()};
    }
    return {result, {}};
}

namespace {
// Reads every row; a row that cannot be read whole is written out and still kept, with
// what was read of it. Returns false when the result set ends in an error.
bool readRows(Statement& st, QList<Persons>& records)
{
    Statement::Step s;
    while ((s = st.step()) == Statement::Step::Row) {
        Persons person;
        const QString error = detail::ReadPerson(st, person);
        if (!error.isEmpty())
            utils::LogLine(error);
        records.append(person);
    }
    return s != Statement::Step::Error;
}
}  // namespace

utils::Result<QList<Persons>> ExportDataList()
{
    auto handle = InitDB(kDisk);
    if (!handle.ok()) {
        return {{}, handle.error};
    }
    auto lease = handle.value->Acquire();
    if (!lease.ok()) {
        utils::Log({QStringLiteral("selectDB:"), handle.value->name(), lease.error});
        return {{}, lease.error};
    }
    Statement st(*lease.value, QByteArrayLiteral("select * from data_source ;"));
    if (!st.ok()) {
        utils::Log({QStringLiteral("selectDB:"), handle.value->name(), st.error()});
        return {{}, st.error()};
    }
    QList<Persons> records;
    if (!readRows(st, records)) {
        utils::LogLine(st.error());
        return {{}, st.error()};
    }
    return {records, {}};
}

utils::Result<QList<Persons>> QueueList(qint64 n)
{
    auto handle = InitDB(kQueue);
    if (!handle.ok()) {
        return {{}, handle.error};
    }
    auto lease = handle.value->Acquire();
    if (!lease.ok()) {
        utils::Log({QStringLiteral("QueueList:"), handle.value->name(), lease.error});
        return {{}, lease.error};
    }
    Statement st(*lease.value, QByteArrayLiteral("select * from data_source where completed = ? limit ? ;"));
    if (!st.ok() || !st.bindInt64(1, 0) || !st.bindInt64(2, n)) {
        utils::Log({QStringLiteral("QueueList:"), handle.value->name(), st.error()});
        return {{}, st.error()};
    }
    QList<Persons> records;
    if (!readRows(st, records)) {
        utils::LogLine(st.error());
        return {records, st.error()};
    }
    return {records, {}};
}

utils::Result<qint64> CompletedCount()
{
    auto handle = InitDB(kQueue);
    if (!handle.ok()) {
        return {0, handle.error};
    }
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM data_source where completed != 0 ; ");
    auto count = countQuery(*handle.value, sql.toUtf8());
    utils::Log({QStringLiteral("CompletedCount:"), errorItem(count.error), sql});
    if (!count.ok())
        return {0, count.error};
    return count;
}

utils::Result<qint64> UnCompletedCount()
{
    auto handle = InitDB(kQueue);
    if (!handle.ok()) {
        return {0, handle.error};
    }
    const QString sql = QStringLiteral("SELECT COUNT(*) FROM data_source where completed == 0 ; ");
    auto count = countQuery(*handle.value, sql.toUtf8());
    if (!count.ok())
        return {0, count.error};
    // Same label as CompletedCount on purpose: the lines are read side by side.
    utils::Log({QStringLiteral("CompletedCount:"), errorItem({}), sql});
    return count;
}

QList<utils::Result<qint64>> UpdateResults(const QList<VerdictWrite>& writes)
{
    QList<utils::Result<qint64>> results;
    results.reserve(writes.size());
    auto handle = InitDB(kQueue);
    if (!handle.ok()) {
        for (qsizetype i = 0; i < writes.size(); ++i)
            results << utils::Result<qint64>{0, handle.error};
        return results;
    }
    std::vector<PendingWrite> mine(size_t(writes.size()));
    for (qsizetype i = 0; i < writes.size(); ++i) {
        const VerdictWrite& w = writes.at(i);
        // A provider's message may spell out the record's own values.
        const utils::RecordScope record({w.person.Realname}, {w.person.Idcard, w.person.Mobile, w.person.Bankcard});
        // Only the two integers go into the text; the verdict texts are bound.
        const QString sql = QString::asprintf(
            "update data_source set completed = %d , result = ? , msg = ?, jobid = ? where id = %lld ;", 1,
            static_cast<long long>(w.person.Id));
        utils::Log({sql, QLatin1Char('[') + w.verdict.result + QStringLiteral(", ") + w.verdict.message
                             + QStringLiteral(", ") + w.verdict.jobId + QLatin1Char(']')});
        PendingWrite& p = mine[size_t(i)];
        p.sql = sql.toUtf8();
        p.verdict = w.verdict;
        p.id = w.person.Id;
        p.markState = detail::StateOf(w.delivery);
    }

    // The verdicts of a wave arrive at nearly the same moment, and each commit costs a sync
    // of the file. Writers that arrive while a commit is in progress are committed together
    // in the next one, so a wave pays a few syncs instead of one per record; each caller
    // still returns only after its own writes are durable. Queueing here also keeps the
    // writers of this process out of SQLite's busy back-off (up to 100 ms a turn); other
    // processes still meet the busy wait.
    WriteQueue& queue = writeQueue();
    std::unique_lock lock(queue.mutex);
    for (PendingWrite& p : mine)
        queue.pending.push_back(&p);
    auto allDone = [&mine] {
        return std::all_of(mine.cbegin(), mine.cend(), [](const PendingWrite& p) { return p.done; });
    };
    while (!allDone()) {
        if (queue.committing) {
            queue.finished.wait(lock);
            continue;
        }
        // No commit running: this caller commits everything queued so far, its own writes
        // included, and wakes the others when done.
        std::vector<PendingWrite*> group;
        group.swap(queue.pending);
        queue.committing = true;
        lock.unlock();
        commitGroup(*handle.value, group);
        lock.lock();
        for (PendingWrite* w : group)
            w->done = true;
        queue.committing = false;
        queue.finished.notify_all();
    }
    lock.unlock();

    for (qsizetype i = 0; i < writes.size(); ++i) {
        const VerdictWrite& w = writes.at(i);
        const PendingWrite& p = mine[size_t(i)];
        const utils::RecordScope record({w.person.Realname}, {w.person.Idcard, w.person.Mobile, w.person.Bankcard});
        if (!p.error.isEmpty()) {
            utils::Log({QStringLiteral("UpdateResult:"), p.error});
            results << utils::Result<qint64>{0, p.error};
        } else {
            utils::Log({QStringLiteral("RowsAffected:"), QString::number(p.changed), errorItem({})});
            results << utils::Result<qint64>{p.changed, {}};
        }
    }
    return results;
}

utils::Result<qint64> UpdateResult(const Verdict& verdict, const Persons& person, Delivery delivery)
{
    return UpdateResults({VerdictWrite{person, verdict, delivery}}).constFirst();
}

QByteArray ColumnForHeader(const QString& header)
{
    return columnFor(header);
}

bool IsRecordRow(const QStringList& row, qsizetype width)
{
    return !row.isEmpty() && row.size() >= width
           && std::none_of(row.cbegin(), row.cend(), [](const QString& c) { return c.isEmpty(); });
}

namespace {

// The import's part of the batch's interface, inside its transaction: the first records
// tie the batch to the interface they come under; later ones must come under the same.
// Records without a recorded interface (an older database) stay so: the operator is asked.
QString tieOnImport(Connection& conn, const QString& name)
{
    const utils::Result<QString> tie = detail::ReadBatchInterface(conn);
    if (!tie.ok())
        return tie.error;
    if (!tie.value.isEmpty()) {
        if (tie.value == name)
            return {};
        return QStringLiteral("已有数据是按接口“%1”导入的，不能按接口“%2”导入；请先导出并清空数据").arg(tie.value, name);
    }
    Statement count(conn, QByteArrayLiteral("SELECT COUNT(*) FROM data_source;"));
    if (count.step() != Statement::Step::Row)
        return count.error().isEmpty() ? QStringLiteral("records not counted") : count.error();
    if (count.columnInt64(0) > 0)
        return {};
    return detail::WriteBatchInterface(conn, name);
}

// The header's columns and the sheet's record rows (rows stay in the sheet, which outlives
// the import).
struct SheetRecords {
    QByteArrayList columns;
    std::vector<const QStringList*> rows;
};

SheetRecords takeRecords(const utils::Sheet& sheet, const std::function<void(double)>& progress)
{
    // The reader trims a row after its last non-empty cell; padding the header to the
    // sheet's width restores its empty cells, which name no column. A data row shorter
    // than the width would only gain empty cells, so it is no record as it stands.
    const qsizetype width = sheet.columnCount;
    const qsizetype total = sheet.rows.size();
    SheetRecords out;
    out.rows.reserve(size_t(std::max<qsizetype>(total - 1, 0)));
    for (qsizetype r = 0; r < total; ++r) {
        const QStringList& row = sheet.rows.at(r);
        if (r == 0) {
            for (const QString& cell : row)
                out.columns.append(columnFor(cell));
            for (qsizetype c = row.size(); c < width; ++c)
                out.columns.append(columnFor(QString()));
        } else if (IsRecordRow(row, width)) {
            out.rows.push_back(&row);
        }
        if (progress)
            progress(double(r + 1) / double(total));
    }
    return out;
}

// The UTF-8 size of a text, exactly (a lone surrogate becomes U+FFFD: 3 bytes), as the
// stateless encoder of insertRecords writes it.
qsizetype utf8Size(QStringView text)
{
    qsizetype n = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

// Inserts the records in chunks of rows, inside the caller's transaction on conn. Every
// statement is finalized on return.
utils::Result<void> insertRecords(Connection& conn, const SheetRecords& records)
{
    const QByteArray columnList = records.columns.join(", ");
    const qsizetype limit = std::max(1, conn.variableLimit());
    // Rows per statement: SQLite parses a long VALUES list slowly (one of 8,000 rows took
    // longer to prepare than its rows took to insert, and held 50 MB meanwhile), while a
    // few dozen rows already save most of the per-statement work.
    constexpr qsizetype kRowsPerStatement = 64;
    // One statement binds at most this many bytes, so the buffer stays small however long
    // the cells are.
    constexpr qsizetype kChunkBytes = 32 * 1024 * 1024;

    std::unique_ptr<Statement> st;
    // The prepared statement's row count when every row of it is as wide as the header,
    // which fixes its text; -1 when it has to be built again for the next chunk.
    qsizetype stRows = -1;
    QByteArray arena;
    // Stateless: a lone surrogate at the end of one cell must not pair with the next cell.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    QList<const QStringList*> chunk;
    const std::vector<const QStringList*>& taken = records.rows;
    size_t next = 0;
    while (next < taken.size()) {
        chunk.clear();
        qsizetype markers = 0;
        qsizetype bytes = 0;
        bool uniform = true;
        while (next < taken.size()) {
            const QStringList& row = *taken[next];
            qsizetype rowBytes = 0;
            for (const QString& cell : row)
                rowBytes += utf8Size(cell);
            if (!chunk.isEmpty()
                && (chunk.size() == kRowsPerStatement || markers + row.size() > limit || bytes + rowBytes > kChunkBytes))
                break;
            markers += row.size();
            bytes += rowBytes;
            uniform = uniform && row.size() == records.columns.size();
            chunk.append(&row);
            ++next;
        }
        const qsizetype shape = uniform ? chunk.size() : -1;
        if (!st || shape < 0 || shape != stRows) {
            st.reset();
            st = std::make_unique<Statement>(conn, insertText(columnList, chunk));
            stRows = shape;
            if (!st->ok())
                return {st->error()};
        } else {
            st->reset();
        }
        // All texts of the chunk are encoded into one buffer, sized by the bytes they take,
        // and bound in place: one allocation per chunk instead of two per cell.
        if (arena.size() < bytes)
            arena.resize(bytes);
        char* out = arena.data();
        int pos = 1;
        for (const QStringList* row : chunk) {
            for (const QString& cell : *row) {
                char* end = encoder.appendToBuffer(out, cell);
                if (!st->bindTextNoCopy(pos++, out, end - out))
                    return {st->error()};
                out = end;
            }
        }
        const bool ran = st->run();
        // Reset before the buffer is reused, so SQLite holds no pointer into it.
        st->reset();
        if (!ran)
            return {st->error()};
    }
    return {};
}

}  // namespace

utils::Result<qint64> BatchInsert(const utils::Sheet& sheet, const std::function<void(double)>& progress,
                                  const QString& interfaceName)
try {
    const SheetRecords records = takeRecords(sheet, progress);

    auto handle = InitDB(kDisk);
    if (!handle.ok())
        return {0, handle.error};
    auto lease = handle.value->Acquire();
    if (!lease.ok())
        return {0, lease.error};
    Connection& conn = *lease.value;

    if (records.rows.empty()) {
        // No group of values: let SQLite reject the statement as it stands.
        Statement st(conn, insertText(records.columns.join(", "), {}));
        if (!st.ok())
            return {0, st.error()};
        return {0, QStringLiteral("no rows to insert")};
    }

    Transaction tx(conn);
    if (!tx.beginError().isEmpty())
        return {0, tx.beginError()};
    if (!interfaceName.isEmpty()) {
        if (const QString error = tieOnImport(conn, interfaceName); !error.isEmpty())
            return {0, error};
    }
    if (const utils::Result<void> inserted = insertRecords(conn, records); !inserted.ok())
        return {0, inserted.error};
    if (const QString error = tx.commit(); !error.isEmpty())
        return {0, error};
    return {qint64(records.rows.size()), {}};
} catch (const std::bad_alloc&) {
    // Running out of memory surfaces as an exception from the containers; it comes back as
    // an error (the transaction, if begun, rolls back as its guard unwinds).
    return {0, QStringLiteral("内存不足，无法插入数据")};
}

utils::Result<qint64> ClearDatabase()
{
    auto handle = InitDB(kDisk);
    if (!handle.ok()) {
        return {0, handle.error};
    }
    qint64 deleted = 0;
    {
        auto lease = handle.value->Acquire();
        QString error = lease.error;
        if (lease.ok()) {
            // The in-flight marks go with their records, in the same transaction: the
            // numbering restarts, and a mark left behind would speak of a new record.
            Transaction tx(*lease.value);
            error = tx.beginError();
            if (error.isEmpty()) {
                Statement st(*lease.value, QByteArrayLiteral("DELETE FROM `data_source`;"));
                if (st.run())
                    deleted = lease.value->changes();
                else
                    error = st.error();
            }
            if (error.isEmpty())
                error = lease.value->exec(detail::kInFlightScript);
            if (error.isEmpty())
                error = lease.value->exec("DELETE FROM in_flight;");
            // The next import may come under any interface.
            if (error.isEmpty())
                error = detail::ClearBatchInterface(*lease.value);
            if (error.isEmpty())
                error = tx.commit();
        }
        if (!error.isEmpty()) {
            utils::Log({QStringLiteral("DELETE FROM失败："), error});
            return {0, error};
        }
    }
    auto lease = handle.value->Acquire();
    QString error = lease.error;
    if (lease.ok()) {
        Statement st(*lease.value, QByteArrayLiteral("UPDATE sqlite_sequence SET seq = 0 WHERE name = ? ; "));
        if (!st.bindText(1, QStringLiteral("data_source")) || !st.run())
            error = st.error();
    }
    if (!error.isEmpty()) {
        utils::Log({QStringLiteral("UPDATE sqlite_sequence失败："), error});
        return {deleted, error};
    }
    return {deleted, {}};
}

}  // namespace model
