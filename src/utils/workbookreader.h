#pragma once
// Streaming XLSX reader: reads the first sheet in workbook order into memory as the texts a
// spreadsheet shows, without a whole-file DOM. Its rooms live in utils/xlsx/: the zip and
// its caps, the one XML scanner, number formats, the package parts, the sheet builder.
// Every input gets bounded time and memory; the spreadsheet limits (32,767 characters a
// cell, 255 a number format, 1,048,576 rows, 16,384 columns) are refused beyond, with a
// Chinese text naming the figure. Safe from any thread; each call opens its own file, and
// reads a sheet's shared strings on a helper thread that ends before the call returns.
#include "utils/result.h"
#include "utils/sheet.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace utils {

struct WorkbookInfo {
    QStringList sheetNames;  // workbook order
};

// Lists the sheets of the workbook at path. Fails with a clear text on a file that is not a
// workbook (not a zip, another document renamed, encrypted, malformed XML, truncated, too
// large when inflated).
Result<WorkbookInfo> ReadWorkbookInfo(const QString& path);

// Reads the first sheet (workbook order). A workbook without sheets fails with
// "工作簿中没有工作表". Cells come as the text a spreadsheet shows (number formats with all
// their sections, dates, at most 15 significant digits). Refuses any DTD, parts that
// inflate past their cap or at a bomb-like ratio, nesting deeper than 100, the spreadsheet
// limits above, and sheets needing more than 16M cell slots; running out of memory is an
// error text too. progress, when given, receives values in [0, 1] while reading (by
// inflated bytes of the sheet part). digitColumns names the header texts of columns that
// hold digit strings (identity, card, mobile numbers): a number shown there in scientific
// form lost digits too, and counts in the precision note.
Result<Sheet> ReadFirstSheet(const QString& path, const std::function<void(double)>& progress = {},
                             const QStringList& digitColumns = {});

}  // namespace utils
