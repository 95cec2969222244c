#pragma once
// Streaming XLSX reader (minizip + QXmlStreamReader, no whole-file DOM). Reads the first
// sheet in workbook order into memory as formatted texts. Safe from any thread; each call
// works on its own file handle.
#include "utils/result.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace utils {

struct Sheet {
    QString name;
    // Rows in sheet order. Each row holds the formatted texts of its cells from column A up
    // to its last non-empty cell; a missing cell between present ones is "". Rows absent
    // from the file between present rows are empty lists. Trailing rows without any text
    // are dropped.
    QList<QStringList> rows;
    // Columns from A to the rightmost used column (from the dimension when it names two
    // corners, else from the cells); 0 when the sheet has no rows.
    int columnCount = 0;
};

struct WorkbookInfo {
    QStringList sheetNames;  // workbook order
};

// Lists the sheets of the workbook at path. Fails with a clear text on a file that is not a
// workbook (not a zip, no workbook part, malformed XML, truncated, too large when inflated).
Result<WorkbookInfo> ReadWorkbookInfo(const QString& path);

// Reads the first sheet (workbook order). A workbook without sheets fails with
// "工作簿中没有工作表". Cells come as the text a spreadsheet shows (number formats and
// dates applied; built-in short dates 14 and 22 as "yyyy/m/d"). Refuses any DTD, parts
// that inflate past their cap or at a bomb-like ratio, more than 16,384 columns or
// 1,048,576 rows, and sheets needing more than 16M cell slots. progress, when given,
// receives values in [0, 1] while reading (by inflated bytes of the sheet part).
Result<Sheet> ReadFirstSheet(const QString& path, const std::function<void(double)>& progress = {});

}  // namespace utils
