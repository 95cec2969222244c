#pragma once
// Values shared between the record table and the Parts that read it. Each is replaced
// as one value; all accessors are safe from any thread.
#include <QString>
#include <QStringList>

namespace global {

// Record count seen by the last table refresh (0 until the table has loaded).
qint64 RecordTotal();
void SetRecordTotal(qint64 total);

// Page size of the table (10, 15, 20, 50 or 100; 15 at start).
qint64 PageSize();
void SetPageSize(qint64 size);

// Column titles the table shows (the selected descriptor's "colums").
QStringList TableColumns();
void SetTableColumns(const QStringList& columns);

// Failure-code pattern (the selected descriptor's "codeExp").
QString CodeExp();
void SetCodeExp(const QString& pattern);

}  // namespace global
