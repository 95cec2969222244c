#pragma once
// Finding and answering the program's non-blocking dialogs in GUI tests.
#include <QList>
#include <QString>

class QMessageBox;
class QDialog;

namespace testsupport {

// Visible message boxes, oldest first.
QList<QMessageBox*> MessageBoxes();
// Texts of the visible message boxes ("title|text").
QStringList MessageTexts();
// Clicks the button with the given text on the newest box showing it; false if none.
bool ClickBoxButton(const QString& buttonText);
// Closes every visible message box and dialog (end of a test).
void CloseAllDialogs();
// The visible progress dialog, or null.
QDialog* ProgressDialog();

}  // namespace testsupport
