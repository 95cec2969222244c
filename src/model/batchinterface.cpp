#include "model/batchinterface.h"

#include "model/database.h"
#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"

namespace model {

namespace detail {

// The CHECK admits no id but 1, so the table cannot hold two names at once.
const char* const kBatchInterfaceScript =
    "CREATE TABLE IF NOT EXISTS batch_interface(\n"
    "\t\tid integer primary key CHECK (id = 1),\n"
    "\t\tname text NOT NULL\n"
    "\t);";

utils::Result<QString> ReadBatchInterface(Connection& conn)
{
    // Read without making the table: a read must not write to the file.
    Statement exists(conn, QByteArrayLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                             "'batch_interface';"));
    // A count yields a row even for no match, so anything else is a failure. The fixed text stands
    // in for a missing message, since an empty error would read as success.
    if (exists.step() != Statement::Step::Row)
        return {{}, exists.error().isEmpty() ? QStringLiteral("schema not read") : exists.error()};
    // A missing table is no error: it gives the same empty name as a table without its row.
    if (exists.columnInt64(0) == 0)
        return {};
    Statement st(conn, QByteArrayLiteral("SELECT name FROM batch_interface WHERE id = 1;"));
    switch (st.step()) {
    case Statement::Step::Row:
        return {st.columnText(0), {}};
    case Statement::Step::Done:
        return {};
    case Statement::Step::Error:
        break;
    }
    return {{}, st.error()};
}

QString WriteBatchInterface(Connection& conn, const QString& name)
{
    if (const QString error = conn.exec(kBatchInterfaceScript); !error.isEmpty())
        return error;
    // With the id fixed at 1, a second write replaces the first: "A" and then "B" leaves the
    // single row "B".
    Statement st(conn, QByteArrayLiteral("INSERT OR REPLACE INTO batch_interface (id, name) VALUES (1, ?);"));
    if (!st.bindText(1, name) || !st.run())
        return st.error().isEmpty() ? QStringLiteral("interface not written") : st.error();
    return {};
}

QString ClearBatchInterface(Connection& conn)
{
    // Made first so that the DELETE does not fail on a database without the table.
    if (const QString error = conn.exec(kBatchInterfaceScript); !error.isEmpty())
        return error;
    return conn.exec("DELETE FROM batch_interface;");
}

}  // namespace detail

namespace {

const QString kQueue = QStringLiteral("queue");

}  // namespace

utils::Result<QString> BatchInterface()
{
    auto lease = detail::LeaseOf(kQueue);
    if (!lease.ok())
        return {{}, lease.error};
    utils::Result<QString> name = detail::ReadBatchInterface(*lease.value);
    if (!name.ok())
        utils::Log({QStringLiteral("BatchInterface:"), name.error});
    return name;
}

utils::Result<void> TieBatch(const QString& name)
{
    auto lease = detail::LeaseOf(kQueue);
    if (!lease.ok())
        return {lease.error};
    const QString error =
        detail::Committed(*lease.value, [&] { return detail::WriteBatchInterface(*lease.value, name); });
    utils::Log({QStringLiteral("本批数据所属接口："), name, detail::errorItem(error)});
    return {error};
}

utils::Result<QList<FieldId>> FilledFields()
{
    auto lease = detail::LeaseOf(kQueue);
    if (!lease.ok())
        return {{}, lease.error};
    QList<FieldId> filled;
    for (const RecordField& f : RecordFields()) {
        // The column name comes from the field table, never from outside.
        const QByteArray column(f.column.data(), f.column.size());
        // One record with text in the column is enough for a 1. A column name cannot be bound as a
        // parameter, so it is joined into the statement.
        Statement st(*lease.value, "SELECT EXISTS (SELECT 1 FROM data_source WHERE " + column + " != '');");
        if (st.step() != Statement::Step::Row)
            return {{}, st.error().isEmpty() ? QStringLiteral("records not read") : st.error()};
        if (st.columnInt64(0) != 0)
            filled << f.id;
    }
    return {filled, {}};
}

QString OtherInterfaceText(const QString& batch, const QString& selected)
{
    // Passing both names in one call fills both places together, so a "%2" inside the batch name
    // is not taken for a place marker.
    return QStringLiteral("本批数据是按接口“%1”导入的，当前选择的接口是“%2”，不能按当前接口发送。")
        .arg(batch, selected);
}

utils::Result<void> CheckBatchInterface(const QString& selected)
{
    const utils::Result<QString> batch = BatchInterface();
    if (!batch.ok())
        return {QStringLiteral("无法读取本批数据所属的接口，未发送：") + batch.error};
    if (batch.value.isEmpty() || batch.value == selected)
        return {};
    return {OtherInterfaceText(batch.value, selected)};
}

}  // namespace model
