/*
 * Builds workbooks outside the program and gives a test a running main window. The two writers
 * pass a Python script with -c and the target path as an argument; cell values travel as JSON on
 * standard input. Both return an empty string on success and the script's error output plus a
 * suffix otherwise. The fixture brings up catalogue, preferences and window in that order and
 * closes the dialogs before it deletes the window.
 */
#include "exchange/xlsxtools.h"

#include "global/api.h"
#include "global/function.h"
#include "global/settings.h"
#include "support/dialogs.h"
#include "support/hostprocess.h"
#include "support/python.h"
#include "support/workdir.h"
#include "widgets/mainwindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace exchange {
namespace {

// The first cell is split into a 1-based column and row, and each value is offset from it: with
// "B1" (column 2, row 1), the value at rows[1][2] lands in D2. Values arrive as JSON strings, so
// digits are stored as text.
const char* const kWriteScript = R"PY(
import json, sys, openpyxl
from openpyxl.utils.cell import coordinate_from_string, column_index_from_string
col, row = coordinate_from_string(sys.argv[2])
col = column_index_from_string(col)
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sheet1"
for i, values in enumerate(json.load(sys.stdin)):
    for j, v in enumerate(values):
        ws.cell(row=row + i, column=col + j, value=v)
wb.save(sys.argv[1])
)PY";

// Zipped by hand because openpyxl refuses to save a workbook without a visible sheet. The empty
// sheets element and the empty relationship list must stay in step.
const char* const kSheetlessScript = R"PY(
import sys, zipfile
parts = {
    "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>',
    "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>',
    "xl/workbook.xml": '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets/></workbook>',
    "xl/_rels/workbook.xml.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>',
}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in parts.items():
        z.writestr(name, text)
)PY";

}  // namespace

QString Python()
{
    return testsupport::PythonWithOpenpyxl();
}

QString WriteForeign(const QString& path, const QList<QStringList>& rows, const QString& firstCell)
{
    QJsonArray array;
    for (const QStringList& r : rows)
        array.append(QJsonArray::fromStringList(r));
    const testsupport::HostRun p = testsupport::RunHostProgram(
        Python(), {QStringLiteral("-c"), QString::fromUtf8(kWriteScript), path, firstCell}, 60000,
        QJsonDocument(array).toJson(QJsonDocument::Compact));
    // The fixed suffix keeps the result non-empty even when the process printed nothing, so a
    // failure can't pass for success.
    if (!p.finished || p.exitCode != 0)
        return QString::fromUtf8(p.err) + QStringLiteral(" (openpyxl write failed)");
    return QString();
}

QString WriteSheetlessWorkbook(const QString& path)
{
    const testsupport::HostRun p = testsupport::RunHostProgram(Python(), {QStringLiteral("-c"), QString::fromUtf8(kSheetlessScript), path});
    if (!p.finished || p.exitCode != 0)
        return QString::fromUtf8(p.err) + QStringLiteral(" (zip write failed)");
    return QString();
}

Fixture::Fixture() : m_dir(std::make_unique<testsupport::WorkDir>())
{
    global::InitCatalogue();
    testsupport::OpenFreshPreferences(m_dir->path());
    m_window = widgets::BuildMainWindow();
    m_window->show();
    // A fresh directory has no database: start-up creates it and says so.
    (void)QTest::qWaitFor([] { return testsupport::MessageTexts().contains(QStringLiteral("提示|数据库初始化结束")); });
    // The wait above gives up after Qt's default five seconds and its result is ignored, so set-up
    // goes on either way.
    testsupport::CloseAllDialogs();
}

// The window goes in the body, before the members are destroyed, so the working directory object
// outlives it.
Fixture::~Fixture()
{
    testsupport::CloseAllDialogs();
    delete m_window;
    // Objects released with deleteLater() are destroyed here, rather than lingering into the next
    // test when no event loop runs in between.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString Fixture::file(const QString& name) const
{
    return m_dir->file(name);
}

void SelectApi(const QString& displayName)
{
    global::SetPreferenceStr(QStringLiteral("selectedApi"), QString(), displayName);
}

}  // namespace exchange
