#include "global/params.h"

#include "global/screen.h"

namespace global {

qint64 RecordTotal()
{
    const auto screen = CurrentScreen();
    return screen ? screen->recordTotal() : 0;
}

void SetRecordTotal(qint64 total)
{
    if (const auto screen = CurrentScreen())
        screen->setRecordTotal(total);
}

qint64 PageSize()
{
    const auto screen = CurrentScreen();
    return screen ? screen->pageSize() : Screen::kStartPageSize;
}

void SetPageSize(qint64 size)
{
    if (const auto screen = CurrentScreen())
        screen->setPageSize(size);
}

QStringList TableColumns()
{
    const auto screen = CurrentScreen();
    return screen ? screen->tableColumns() : QStringList();
}

void SetTableColumns(const QStringList& columns)
{
    if (const auto screen = CurrentScreen())
        screen->setTableColumns(columns);
}

QString CodeExp()
{
    const auto screen = CurrentScreen();
    return screen ? screen->codeExp() : QString();
}

void SetCodeExp(const QString& pattern)
{
    if (const auto screen = CurrentScreen())
        screen->setCodeExp(pattern);
}

}  // namespace global
