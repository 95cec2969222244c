#include "global/params.h"

#include "global/screen.h"

namespace global {
namespace {

// get(screen) of the current screen, or fallback while there is none.
template <typename T, typename Get>
T read(Get get, T fallback)
{
    const auto screen = CurrentScreen();
    return screen ? get(*screen) : fallback;
}

// set(screen) on the current screen; nothing while there is none.
template <typename Set>
void write(Set set)
{
    if (const auto screen = CurrentScreen())
        set(*screen);
}

}  // namespace

qint64 RecordTotal() { return read([](const Screen& s) { return s.recordTotal(); }, qint64(0)); }
void SetRecordTotal(qint64 total) { write([total](Screen& s) { s.setRecordTotal(total); }); }

qint64 PageSize() { return read([](const Screen& s) { return s.pageSize(); }, Screen::kStartPageSize); }
void SetPageSize(qint64 size) { write([size](Screen& s) { s.setPageSize(size); }); }

QStringList TableColumns() { return read([](const Screen& s) { return s.tableColumns(); }, QStringList()); }
void SetTableColumns(const QStringList& columns) { write([&columns](Screen& s) { s.setTableColumns(columns); }); }

QString CodeExp() { return read([](const Screen& s) { return s.codeExp(); }, QString()); }
void SetCodeExp(const QString& pattern) { write([&pattern](Screen& s) { s.setCodeExp(pattern); }); }

}  // namespace global
