/*
 * Runs the life of one GUI test: a new settings folder, a cleared log and a main window on setUp,
 * and the reverse on tearDown. The window is held as a raw pointer that the fixture deletes
 * itself, before the folder it works in goes away. The log capture is one static object shared by
 * the fixtures of the program, so it has to be cleared between tests.
 */
#include "tablefixture.h"

#include "global/api.h"
#include "model/database.h"
#include "support/dialogs.h"
#include "support/logcapture.h"
#include "support/windowparts.h"
#include "support/workdir.h"
#include "utils/log.h"
#include "utils/workbookreader.h"
#include "widgets/mainwindow.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace tabletest {
namespace {

// Lives for the whole test program; the fixture only clears it.
testsupport::LogCapture& capture()
{
    // Created on the first call, which initOnce makes before a window is built.
    static testsupport::LogCapture c;
    return c;
}

}  // namespace

void Fixture::initOnce()
{
    global::InitCatalogue();
    capture();
}

void Fixture::setUp()
{
    m_dir = std::make_unique<testsupport::SettingsDir>();
    // Cleared before the window is built, so lines logged during the build can still be read by
    // the test.
    clearLog();
    rebuildWindow();
}

void Fixture::rebuildWindow()
{
    testsupport::CloseAllDialogs();
    delete m_window;
    // Keep leaves the start-up notice alone, as it is closed below anyway. release() passes
    // ownership to m_window.
    m_window = testsupport::ShowMainWindow(testsupport::StartupNotice::Keep).release();
    // Building the table on a fresh folder creates the database and says so; that box
    // belongs to start-up, not to the test.
    testsupport::CloseAllDialogs();
}

void Fixture::tearDown()
{
    testsupport::CloseAllDialogs();
    delete m_window;
    m_window = nullptr;
    // Lets events still queued run while the folder exists; the reset below removes it.
    QApplication::processEvents();
    m_dir.reset();
}

QString Fixture::insertRecords(int n, const QStringList& header, const QStringList& names)
{
    utils::Sheet sheet;
    sheet.name = QStringLiteral("Sheet1");
    sheet.rows << header;
    for (int i = 1; i <= n; ++i) {
        QStringList row;
        for (const QString& column : header) {
            // Numbers are padded to a fixed length: i = 12 gives 110101199001010012, 13800000012
            // and 6222020000000012. A names list shorter than n is filled up with 名i, and a header
            // other than the three tested here gets a card number.
            if (column == QStringLiteral("姓名"))
                row << (i <= names.size() ? names.at(i - 1) : QStringLiteral("名%1").arg(i));
            else if (column == QStringLiteral("身份证号"))
                row << QStringLiteral("11010119900101%1").arg(i, 4, 10, QLatin1Char('0'));
            else if (column == QStringLiteral("手机号"))
                row << QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0'));
            else
                row << QStringLiteral("62220200%1").arg(i, 8, 10, QLatin1Char('0'));
        }
        sheet.rows << row;
    }
    sheet.columnCount = int(header.size());
    const utils::Result<qint64> r = model::BatchInsert(sheet);
    if (!r.ok())
        return r.error;
    // An empty text means success, so a short count has to be turned into an error text of its
    // own.
    return r.value == n ? QString() : QStringLiteral("inserted %1 of %2").arg(r.value).arg(n);
}

QStringList Fixture::log()
{
    return capture().lines();
}

void Fixture::clearLog()
{
    capture().clear();
}

QString Fixture::statusText() const
{
    auto* label = find<QLabel>(QStringLiteral("statusLabel"));
    return label ? label->text() : QString();
}

}  // namespace tabletest
