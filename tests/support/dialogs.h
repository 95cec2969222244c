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
// The "确认" of the start's confirmation ("提示|确定立即开始任务？"), or null while it is not
// shown. A box shown at start-up has a "确认" too, so the text decides.
QPushButton* StartConfirmButton();
// Waits for the start's confirmation and answers "确认". Fails the running test (check
// QTest::currentTestFailed()) when it does not come.
void ConfirmStart();
// The operator's start in the open main window: "开始", then "确认" in the confirmation.
// Fails the running test as ConfirmStart() does.
void PressStartAndConfirm();

// The same operator driven from a timer while an event loop runs (a child program has no
// test function to wait in): each tick() takes the next step, "开始" first, then "确认" once
// the confirmation shows.
class StartingOperator {
public:
    void tick();
    bool confirmed() const { return m_confirmed; }

private:
    bool m_pressed = false;
    bool m_confirmed = false;
};

// Imports the workbook at path through the file band of the open main window: "上传",
// "Yes", waits for "上传结束:处理数据<expected>" and closes the dialog, then waits for the
// import report and closes it when one came. Fails the running test (check
// QTest::currentTestFailed()) when a step does not come.
void ImportThroughWidgets(const QString& path, int expected);

}  // namespace testsupport
