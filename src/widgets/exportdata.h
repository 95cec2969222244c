#pragma once
// The result export: every record with its verdict to a new workbook (sheet "Sheet3").
// GUI thread; the writing itself runs off the GUI thread behind a progress dialog.
#include "model/database.h"

#include <QList>
#include <QStringList>

namespace widgets {

void ExportData();

// The export header for a display name: "Id" + its "colums".
QStringList ExportHeader(const QString& displayName);
// The rows of the export (header first, only when there is a record).
QList<QStringList> ExportRows(const QStringList& header, const QList<model::Persons>& records);

}  // namespace widgets
