#pragma once
// Workbook checks with a reader that is not ours (python3 + openpyxl) and the shared fixture
// of the exchange tests: a fresh working directory, settings and main window per test.
#include "support/python.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace testsupport {
class WorkDir;
}

namespace exchange {

using testsupport::ForeignBook;

// The python interpreter that has openpyxl, or "" when none has.
QString Python();
using testsupport::ReadForeign;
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
