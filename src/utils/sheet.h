#pragma once
// A sheet as the workbook reader gives it: the texts a spreadsheet shows, row by row, and
// what it noted about numbers that lost digits. Plain values.
#include <QList>
#include <QString>
#include <QStringList>

namespace utils {

// Numbers whose last digits the file cannot hold: a spreadsheet keeps 15 significant
// digits, so an 18-digit identity number or a 19-digit card typed as a number arrives
// with its last digits replaced. A number of 16 digits or more counts unless the file
// holds it exactly with a digit past the 15th that is not zero. Shown to the operator
// after an import.
struct PrecisionNote {
    qint64 cells = 0;         // cells affected
    QStringList columns;      // their columns' header texts (the letter when empty), first few
    QList<int> firstRows;     // workbook row numbers (header = 1) of the first few cells
    bool any() const { return cells > 0; }
};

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
    PrecisionNote precision;
};

}  // namespace utils
