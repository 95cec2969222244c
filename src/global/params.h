#pragma once
// The values the record table shares with the runner, read and set on the current screen
// (see screen.h). Without a screen the getters give the start values (total 0, page size
// 15, no columns, no pattern) and the setters do nothing. Safe from any thread.
#include <QString>
#include <QStringList>

namespace global {

// Record count seen by the last table refresh.
qint64 RecordTotal();
void SetRecordTotal(qint64 total);

// Page size of the table.
qint64 PageSize();
void SetPageSize(qint64 size);

// Column titles the table shows.
QStringList TableColumns();
void SetTableColumns(const QStringList& columns);

// Failure-code pattern of the selected interface.
QString CodeExp();
void SetCodeExp(const QString& pattern);

}  // namespace global
