#include "global/params.h"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>

namespace global {
namespace {
std::atomic<qint64> g_total{0};
std::atomic<qint64> g_pageSize{15};
QMutex g_mutex;
QStringList g_columns;
QString g_codeExp;
}  // namespace

qint64 RecordTotal() { return g_total.load(); }
void SetRecordTotal(qint64 total) { g_total.store(total); }
qint64 PageSize() { return g_pageSize.load(); }
void SetPageSize(qint64 size) { g_pageSize.store(size); }

QStringList TableColumns()
{
    QMutexLocker lock(&g_mutex);
    return g_columns;
}
void SetTableColumns(const QStringList& columns)
{
    QMutexLocker lock(&g_mutex);
    g_columns = columns;
}
QString CodeExp()
{
    QMutexLocker lock(&g_mutex);
    return g_codeExp;
}
void SetCodeExp(const QString& pattern)
{
    QMutexLocker lock(&g_mutex);
    g_codeExp = pattern;
}

}  // namespace global
