#pragma once
// Confirmation, file and progress dialogs over the main window. Every dialog is
// window-modal and non-blocking: the caller gets its answer through a callback that runs
// on the GUI thread. Tests answer file dialogs in advance with SetNextFileName.
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QProgressBar;
class QPushButton;
class QDialog;
class QMessageBox;

namespace global {

// The toolkit's plain confirmation: question icon, title, message, buttons "No" and "Yes".
// done(true) for "Yes". GUI thread.
void PlainConfirm(const QString& title, const QString& message, std::function<void(bool)> done);
// A confirmation with our own button texts (e.g. "确认"/"取消"). done(true) on confirm.
void Confirm(const QString& title, const QString& message, const QString& confirmText,
             const QString& dismissText, std::function<void(bool)> done);
// A question that only a button answers: Esc and the close box do nothing. done(true) for
// yesText, done(false) for noText, done(nullopt) when the box went without a button
// press (a quit signal ended it); nothing should follow from that but asking again later.
void AskOnly(const QString& title, const QString& message, const QString& yesText, const QString& noText,
             std::function<void(std::optional<bool>)> done);
// Gives a message box buttons that Esc and the close box cannot press: Qt takes a box's
// only RejectRole (or NoRole) button as its escape button. Returns the two buttons.
std::pair<QPushButton*, QPushButton*> AddAnswerButtons(QMessageBox& box, const QString& yesText,
                                                       const QString& noText);
// Ends every open message box without a button press (a quit signal): their questions
// stay unanswered. GUI thread.
void DismissOpenBoxes();

// File-save dialog (1000 x 600) with a suggested file name and no filter. done receives
// the chosen path, or "" when cancelled.
void SaveFileDialog(const QString& suggestedName, std::function<void(const QString&)> done);
// File-open dialog (1000 x 600) offering only files with the given extension (".xlsx").
void OpenFileDialog(const QString& extension, std::function<void(const QString&)> done);

// Tests only: the next file dialog returns this path at once ("" = cancelled) instead of
// opening.
void SetNextFileName(const QString& path);

// A modal dialog with a 300 x 20 progress bar (range 0..1000) and one dismiss button whose
// label can change; deleted when closed. onClosed runs after the operator closes it.
struct ProgressDialog {
    QDialog* dialog = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* button = nullptr;
};
ProgressDialog ShowProgressDialog(const QString& title, const QString& buttonText,
                                  std::function<void()> onClosed = {});
// While held, the operator cannot close the dialog (its button, Esc, the close box), so
// the work behind it cannot lose its outcome; releasing gives the button back.
void HoldProgressDialog(const ProgressDialog& pd, bool held);
// Sets a progress bar made by ShowProgressDialog (or the run's bar) to value in [0, 1].
void SetBarValue(QProgressBar* bar, double value);

}  // namespace global
