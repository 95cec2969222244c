#pragma once
// The package around the sheets: relationships, the workbook part (sheet order, date
// system) and the cell styles' number formats. Refuses a zip whose main part is not a
// workbook (a renamed document of another kind) and format codes past the spreadsheet
// limit. Called with one archive at a time; not shared between threads.
#include "utils/xlsx/numberformat.h"
#include "utils/xlsx/zippackage.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace utils::xlsx {

struct SheetRef {
    QString name;
    QString part;  // "" when the workbook names no part for it
};

struct WorkbookParts {
    QList<SheetRef> sheets;  // workbook order
    QString sharedStrings;   // "" when the workbook has none
    QString styles;
    bool date1904 = false;
};

QString NotWorkbookText();

// Finds the workbook part through the package relationships and reads its sheet list.
QString ReadWorkbookParts(ZipArchive& zip, WorkbookParts* wb);

using FormatPtr = std::shared_ptr<const NumberFormat>;
// The number format of each cell style (cellXfs order). Formats inside differential
// styles (dxfs) belong to conditional formatting and never replace a cell's own.
QString ReadCellFormats(ZipArchive& zip, const QString& part, std::vector<FormatPtr>* formats);

}  // namespace utils::xlsx
