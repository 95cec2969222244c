#pragma once
// Finding and answering the program's non-blocking dialogs in GUI tests.
#include <QList>
#include <QString>

class QMessageBox;
class QDialog;
class QPushButton;

namespace testsupport {

// Visible message boxes, oldest first.
QList<QMessageBox*> MessageBoxes();
// Texts of the visible message boxes ("title|text").
QStringList MessageTexts();
// The button with the given text on the newest box showing it, or null.
QPushButton* BoxButton(const QString& buttonText);
// Clicks the button with the given text on the newest box showing it; false if none.
bool ClickBoxButton(const QString& buttonText);
// Closes every visible message box and dialog (end of a test).
void CloseAllDialogs();
// The visible progress dialog, or null.
QDialog* ProgressDialog();
// Imports the workbook at path through the file band of the open main window: "上传",
// "Yes", waits for "上传结束:处理数据<expected>" and closes the dialog, then waits for the
// import report and closes it when one came. Fails the running test (check
// QTest::currentTestFailed()) when a step does not come.
void ImportThroughWidgets(const QString& path, int expected);

}  // namespace testsupport
