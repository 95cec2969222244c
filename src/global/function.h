#pragma once
// The GUI thread's mailbox, the modal message dialogs and the status line. RunOnGui, the
// dialogs and the status-line setters may be called from any thread: widget work is
// handed to the GUI thread and the call returns at once. The functions marked
// "GUI thread" below may not.
#include "global/guithread.h"

#include <QString>
#include <functional>

class QObject;
class QWidget;

namespace global {

// The current screen's window (see screen.h): the parent of every dialog; null while
// there is none. GUI thread.
QWidget* MainWindow();
// True once the operator closed that window: dialogs asked for after it are not opened
// (see Screen::windowClosed). GUI thread.
bool WindowClosed();

// Operator input on the main window waits while owner lives (a dialog: until it closes):
// the window's rows (selects, key entry, file band, run controls, table) are disabled, its
// dialogs are not. For the import and export work that runs off the GUI thread. Holds
// nest (the screen counts them). GUI thread.
void HoldInputWhileAlive(QObject* owner);

// Modal information dialog over the main window: title "提示", one button "确认".
void InfoDialog(const QString& message);
// Modal error dialog: title "Error", error icon, one button "确认".
void ErrorDialog(const QString& message);
// The toolkit's plain error dialog: title "Error", one button "OK".
void PlainErrorDialog(const QString& message);

// The status line is the current screen's (see screen.h).
// Sets the status line to "消息：" + text. Does nothing while there is none.
void LabelMsgText(const QString& text);
// Sets the status line to text with no prefix (save failures of the workbook writers).
void SetStatusTextRaw(const QString& text);

}  // namespace global
