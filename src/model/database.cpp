#include "model/database.h"

#include "model/sqlite.h"
#include "model/store_internal.h"
#include "utils/log.h"

#include <QMap>
#include <mutex>

namespace model {

const char* const kCreateScript =
    "CREATE TABLE IF NOT EXISTS data_source(\n"
    "\t\tid integer primary key autoincrement,\n"
    "\t\trealname varchar(64) NOT NULL DEFAULT '',\n"
    "\t\tidcard varchar(18) NOT NULL DEFAULT '',\n"
    "\t\tmobile varchar(11) NOT NULL DEFAULT '',\n"
    "\t\tbankcard varchar(32) NOT NULL DEFAULT '',\n"
    "\t\tresult varchar(256) NOT NULL DEFAULT '',\n"
    "\t\tmsg varchar(256) NOT NULL DEFAULT '',\n"
    "\t\tcompleted integer NOT NULL DEFAULT 0,\n"
    "\t\tjobid varchar(64) NOT NULL DEFAULT ''\n"
    "\t);\n"
    "\tCREATE INDEX IF NOT EXISTS completed ON data_source (completed);\n"
    "\t";

namespace {

const QString kDatabasePath = QStringLiteral("./upload.db");

// The handle cache: name -> handle. Entries live until the process ends (or a test resets).
struct HandleCache {
    std::mutex mutex;
    QMap<QString, HandlePtr> handles;
};

HandleCache& cache()
{
    // Never destroyed: a run's workers may still store verdicts while exit() runs the static
    // destructors, until the run is stopped.
    static auto* c = new HandleCache;
    return *c;
}

}  // namespace

utils::Result<HandlePtr> InitDB(const QString& name)
{
    HandleCache& c = cache();
    HandlePtr cached;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        cached = c.handles.value(name);
    }
    // The ping runs outside the cache lock: it may wait for a free connection, and that
    // must not hold up callers of the other handle.
    if (cached && cached->Ping().isEmpty())
        return {cached, {}};

    auto opened = Handle::Open(name, kDatabasePath);
    if (!opened.ok()) {
        // The one place this failure is logged; callers pass the error on.
        utils::Log({QStringLiteral("数据库初始化失败："), opened.error});
        return {nullptr, opened.error};
    }

    std::lock_guard<std::mutex> lock(c.mutex);
    HandlePtr current = c.handles.value(name);
    // Another thread may have replaced the failed handle meanwhile; keep its replacement
    // rather than opening a second pool for the same name.
    if (current && current != cached)
        return {current, {}};
    c.handles.insert(name, opened.value);
    return {opened.value, {}};
}

namespace detail {

utils::Result<Handle::Lease> LeaseOf(const QString& name)
{
    auto handle = InitDB(name);
    if (!handle.ok())
        return {{}, handle.error};
    return handle.value->Acquire();
}

}  // namespace detail

utils::Result<void> InitDatabase()
{
    auto handle = InitDB(QStringLiteral("disk"));
    if (!handle.ok())
        return {handle.error};
    QString error;
    if (auto lease = handle.value->Acquire(); lease.ok())
        error = lease.value->exec(kCreateScript);
    else
        error = lease.error;
    utils::Log({QStringLiteral("InitDatabase:"), error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed"),
                detail::errorItem(error)});
    return {error};
}

utils::Result<bool> CheckTable()
{
    auto handle = InitDB(QStringLiteral("queue"));
    if (!handle.ok())
        return {false, handle.error};
    auto lease = handle.value->Acquire();
    if (!lease.ok()) {
        utils::Log({QStringLiteral("CheckTable:"), lease.error});
        return {false, lease.error};
    }
    Statement st(*lease.value, QByteArrayLiteral("select count(*) from sqlite_master where name = 'data_source';"));
    if (st.step() != Statement::Step::Row || !st.columnIsInteger(0)) {
        const QString error = st.error().isEmpty() ? QStringLiteral("no value") : st.error();
        utils::Log({QStringLiteral("CheckTable:"), error});
        return {false, error};
    }
    return {st.columnInt64(0) > 0, {}};
}

void ResetHandlesForTests()
{
    HandleCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.handles.clear();
}

}  // namespace model
