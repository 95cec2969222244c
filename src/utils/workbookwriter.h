#pragma once
// XLSX writing through libxlsxwriter: one sheet, every cell a shared-string text cell.
// One writer per thread; the object is not shared.
#include "utils/result.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace utils {

class WorkbookWriter {
public:
    // Prepares a workbook that will be written to path with one sheet named sheetName.
    WorkbookWriter(const QString& path, const QString& sheetName);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // Appends a row of text cells starting at column A. Empty texts write no cell. A cell
    // that cannot be written (longer than 32,767 characters, past the row limit) makes
    // Save() fail with its text.
    void AddRow(const QStringList& cells);
    int RowCount() const;

    // Writes the file, owner-only, through a temporary file in the same folder that replaces
    // an existing file only once it is complete. Returns the error text on failure (e.g. for
    // a folder that cannot be written); the target is then as it was. Call it once; a writer
    // destroyed unsaved writes nothing.
    QString Save();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Convenience: writes all rows at once; returns the error text, empty on success.
QString WriteWorkbook(const QString& path, const QString& sheetName, const QList<QStringList>& rows);

}  // namespace utils
