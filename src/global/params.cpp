#include "global/params.h"

#include <mutex>
#include <atomic>

namespace global {
namespace {
std::atomic<qint64> g_total{0};
std::atomic<qint64> g_pageSize{15};
std::mutex g_mutex;
QStringList g_columns;
QString g_codeExp;
}  // namespace

qint64 RecordTotal() { return g_total.load(); }
void SetRecordTotal(qint64 total) { g_total.store(total); }
qint64 PageSize() { return g_pageSize.load(); }
void SetPageSize(qint64 size) { g_pageSize.store(size); }

QStringList TableColumns()
{
    std::lock_guard lock(g_mutex);
    return g_columns;
}
void SetTableColumns(const QStringList& columns)
{
    std::lock_guard lock(g_mutex);
    g_columns = columns;
}
QString CodeExp()
{
    std::lock_guard lock(g_mutex);
    return g_codeExp;
}
void SetCodeExp(const QString& pattern)
{
    std::lock_guard lock(g_mutex);
    g_codeExp = pattern;
}

}  // namespace global
