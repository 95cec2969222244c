#pragma once
// Workbook checks with a reader that is not ours (python3 + openpyxl) and the shared fixture
// of the exchange tests: a fresh working directory, settings and main window per test.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace testsupport {
class WorkDir;
}

namespace exchange {

struct ForeignBook {
    QString error;                 // empty when openpyxl read the file
    QStringList sheets;            // workbook order
    QList<QStringList> rows;       // first sheet; a None cell reads ""
    QList<QStringList> types;      // openpyxl data types per cell ("s" = text)
};

// The python interpreter that has openpyxl, or "" when none has.
QString Python();
// Reads the workbook at path with openpyxl.
ForeignBook ReadForeign(const QString& path);
// Writes rows with openpyxl into one sheet "Sheet1", the first cell at firstCell (e.g. "B1").
QString WriteForeign(const QString& path, const QList<QStringList>& rows, const QString& firstCell);

// Writes a well-formed workbook whose workbook part lists no sheet at all.
QString WriteSheetlessWorkbook(const QString& path);

// One test's world: working directory, settings, catalogue and main window (shown).
class Fixture {
public:
    Fixture();
    ~Fixture();
    QString file(const QString& name) const;
    QWidget* window() const { return m_window; }

private:
    std::unique_ptr<testsupport::WorkDir> m_dir;
    QWidget* m_window = nullptr;
};

// Selects the interface through the stored setting, as the interface select leaves it.
void SelectApi(const QString& displayName);

}  // namespace exchange
