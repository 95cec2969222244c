#pragma once
// The result export: every record with its verdict to a new workbook (sheet "Sheet3").
// GUI thread; the writing itself runs off the GUI thread behind a progress dialog.
#include "model/database.h"

#include <QList>
#include <QStringList>
#include <functional>

namespace widgets {

void ExportData();

// The export header for a display name: "Id" + its "colums".
QStringList ExportHeader(const QString& displayName);
// The rows of the export (header first, only when there is a record).
QList<QStringList> ExportRows(const QStringList& header, const QList<model::Persons>& records);
// The cells of one record under the header (one text per header name). Pure.
QStringList ExportRow(const QStringList& header, const model::Persons& person);

// Writes the export workbook for records to path: sheet "Sheet3", the header row with the
// first record, every cell text. Takes the list by value and empties each record once it is
// written, so that a moved-in list does not sit beside the writer's own copy. progress(i)
// runs after record i (0-based) was added. Any thread. Returns the writer's error text,
// empty on success.
QString ExportToFile(const QString& path, const QStringList& header, QList<model::Persons> records,
                     const std::function<void(qsizetype)>& progress = {});

}  // namespace widgets
