#pragma once
// The parts of the open main window, found by their objectName, for GUI tests. Each gives
// null (or the start value) while no main window is open. GUI thread.
#include <QString>
#include <QStringList>

#include <memory>

class QLineEdit;
class QPushButton;
class QWidget;

namespace widgets {
class BatchRunner;
class FileBand;
class MainWindow;
class RecordTable;
class Select;
class TopRow;
}  // namespace widgets

namespace testsupport {

// What ShowMainWindow does with the notice a fresh folder's start shows
// ("提示|数据库初始化结束"): answers it, or leaves it for the test to see.
enum class StartupNotice { Answer, Keep };
// Builds the main window as main does, shows it and lets it settle; the current window
// from then on.
std::unique_ptr<widgets::MainWindow> ShowMainWindow(StartupNotice notice = StartupNotice::Answer);

// The open main window ("mainWindow"), or null.
QWidget* MainWindowWidget();

widgets::TopRow* Row1();
widgets::Select* InterfaceSelect();
widgets::Select* ConcurrencySelect();
QLineEdit* KeyEntry();
QPushButton* SaveButton();
// The top row's key text ("" while there is no window); setting it fills the key entry.
QString KeyText();
void SetKeyText(const QString& text);

widgets::FileBand* Row2();
QLineEdit* PathEntry();
QPushButton* OpenButton();
QPushButton* UploadButton();
QPushButton* TemplateButton();
// True while the import report of the last import is still being made.
bool ImportCheckRunning();

QPushButton* ExportButton();
QPushButton* ClearButton();

widgets::RecordTable* Rowlist();
// The table's current page (1 while there is no window); setting it refreshes the table.
qint64 CurrentPage();
void SetCurrentPage(qint64 page);
// The eight cell texts of list row r of the page shown.
QStringList ListTabelItem(qint64 row);

// The text of the window's status line ("" while there is no window).
QString StatusLineText();

// The window's runner, or null; true while it has a runner thread.
widgets::BatchRunner* WindowRunner();
bool RunnerActive();

}  // namespace testsupport
