/*
 * Finds the widgets of the main window by object name so GUI tests can press and read them, and
 * builds and shows that window in the first place. The lookups share one template that starts from
 * the current window and searches again on each call, so after a rebuild they lead to the new
 * window. The getters on top turn a missing part into a start value such as page 1, and the
 * setters then do nothing. The status line is read from the current screen instead.
 */
#include "support/windowparts.h"

#include "global/function.h"
#include "global/screen.h"
#include "global/statusline.h"
#include "support/dialogs.h"
#include "run/batchrunner.h"
#include "widgets/mainwindow.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/rowlist.h"
#include "widgets/select.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>

namespace testsupport {
namespace {

// Null means either no window or no child with both this name and type T; nested children are
// searched too. The window owns what is returned, so fetch it again after a rebuild.
template <typename T>
T* part(const char* name)
{
    QWidget* window = MainWindowWidget();
    return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

}  // namespace

std::unique_ptr<widgets::MainWindow> ShowMainWindow(StartupNotice notice)
{
    std::unique_ptr<widgets::MainWindow> window(widgets::BuildMainWindow());
    window->show();
    // Runs the events queued by building and showing, so that what start-up posted has happened
    // before the boxes are read.
    QCoreApplication::processEvents();
    // Without this check, a start that shows no notice would send the click to a button that is
    // not there.
    if (notice == StartupNotice::Answer && MessageTexts().contains(QStringLiteral("提示|数据库初始化结束")))
        ClickBoxButton(QStringLiteral("确认"));
    return window;
}

QWidget* MainWindowWidget()
{
    // The window of the current screen: a window built while an older one still exists
    // takes over.
    return global::MainWindow();
}

widgets::TopRow* Row1() { return part<widgets::TopRow>("row1"); }
widgets::Select* InterfaceSelect() { return part<widgets::Select>("apiSelect"); }
widgets::Select* ConcurrencySelect() { return part<widgets::Select>("concurrencySelect"); }
QLineEdit* KeyEntry() { return part<QLineEdit>("keyEntry"); }
QPushButton* SaveButton() { return part<QPushButton>("saveButton"); }

QString KeyText()
{
    const widgets::TopRow* row = Row1();
    return row ? row->keyText() : QString();
}

void SetKeyText(const QString& text)
{
    if (widgets::TopRow* row = Row1())
        row->setKeyText(text);
}

widgets::FileBand* Row2() { return part<widgets::FileBand>("row2"); }
QLineEdit* PathEntry() { return part<QLineEdit>("pathEntry"); }
QPushButton* OpenButton() { return part<QPushButton>("openFileButton"); }
QPushButton* UploadButton() { return part<QPushButton>("uploadButton"); }
QPushButton* TemplateButton() { return part<QPushButton>("templateButton"); }

bool ImportCheckRunning()
{
    const widgets::FileBand* band = Row2();
    return band && band->importCheckRunning();
}

QPushButton* ExportButton() { return part<QPushButton>("exportButton"); }
QPushButton* ClearButton() { return part<QPushButton>("clearButton"); }

widgets::RecordTable* Rowlist() { return part<widgets::RecordTable>("recordTable"); }

qint64 CurrentPage()
{
    const widgets::RecordTable* table = Rowlist();
    return table ? table->currentPage() : 1;
}

void SetCurrentPage(qint64 page)
{
    if (widgets::RecordTable* table = Rowlist())
        table->setCurrentPage(page);
}

QStringList ListTabelItem(qint64 row)
{
    const widgets::RecordTable* table = Rowlist();
    // Eight empty texts keep indexes 0 to 7 valid for the caller even with no window.
    return table ? table->rowTexts(row) : QStringList(8, QString());
}

QString StatusLineText()
{
    const auto screen = global::CurrentScreen();
    return screen && screen->status ? screen->status->text() : QString();
}

widgets::BatchRunner* WindowRunner() { return part<widgets::BatchRunner>("batchRunner"); }

bool RunnerActive()
{
    const widgets::BatchRunner* runner = WindowRunner();
    // No window and a window without a runner both count as inactive.
    return runner && runner->active();
}

}  // namespace testsupport
