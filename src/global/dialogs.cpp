/*
 * Builds message, file and progress dialogs that are shown without blocking and report through
 * callbacks tied to their finished signal. The two confirmations share one builder and the two
 * file dialogs another, while the question that only its buttons answer and the progress dialog
 * are built on their own. Dialogs delete themselves once closed, so answers are read inside the
 * finished handler, while the widget still exists. A file name set in advance is shared state that
 * the next file dialog uses up. The progress dialog's widgets go back to the caller, which can
 * then hold the dialog open or move its bar.
 */
#include "global/dialogs.h"

#include "global/function.h"
#include "utils/log.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <optional>

namespace global {
namespace {

// Optional, so that "nothing preset" differs from a preset empty path, which stands for a
// cancelled dialog.
std::optional<QString> g_nextFileName;

// Swallows the two ways to close a dialog without its button. Once installed it stays on the
// dialog, and holding alone decides whether it acts.
class HoldFilter : public QObject {
public:
    using QObject::QObject;
    bool holding = true;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (holding) {
            if (event->type() == QEvent::Close) {
                // Returning true is not enough here: a close event starts out accepted, and Qt
                // would go on to close the widget unless it is ignored.
                event->ignore();
                return true;
            }
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

bool takeNextFileName(QString* path)
{
    if (!g_nextFileName)
        return false;
    *path = *g_nextFileName;
    // Cleared once taken, so one preset answers one dialog and the next opens normally.
    g_nextFileName.reset();
    return true;
}

// When the window is already closed, done is not called at all, so a caller cannot count on it for
// clean-up.
void confirmBox(QMessageBox::Icon icon, const QString& title, const QString& message, const QString& yesText,
                const QString& noText, std::function<void(bool)> done)
{
    // Not asked once the window is closed: nothing follows from a question nobody sees.
    if (WindowClosed()) {
        utils::Log({QStringLiteral("窗口已关闭，未询问："), message});
        return;
    }
    auto* box = new QMessageBox(icon, title, message, QMessageBox::NoButton, MainWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("confirmBox"));
    // Window-modal blocks the parent window; without a parent there is nothing to block, so the
    // whole application is blocked instead.
    box->setWindowModality(MainWindow() ? Qt::WindowModal : Qt::ApplicationModal);
    // Plain dialogs put "No" before "Yes"; the button roles keep the platform's order.
    QPushButton* no = box->addButton(noText, QMessageBox::RejectRole);
    QPushButton* yes = box->addButton(yesText, QMessageBox::AcceptRole);
    no->setObjectName(QStringLiteral("dismissButton"));
    yes->setObjectName(QStringLiteral("confirmButton"));
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, done] {
        // Anything but the yes button counts as a refusal, including an end without a press, where
        // clickedButton() is null.
        const bool confirmed = box->clickedButton() == yes;
        if (done)
            done(confirmed);
    });
    box->show();
    box->raise();
}

// suggestedOrFilter is a file name when saving and an extension when opening.
void fileDialog(bool save, const QString& suggestedOrFilter, std::function<void(const QString&)> done)
{
    QString preset;
    // With a preset, done runs before this function returns; with a real dialog it runs later,
    // from the event loop. Callers must cope with both orders.
    if (takeNextFileName(&preset)) {
        if (done)
            done(preset);
        return;
    }
    auto* dlg = new QFileDialog(MainWindow());
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::WindowModal);
    dlg->resize(1000, 600);
    if (save) {
        dlg->setAcceptMode(QFileDialog::AcceptSave);
        dlg->setFileMode(QFileDialog::AnyFile);
        dlg->selectFile(suggestedOrFilter);
    } else {
        dlg->setAcceptMode(QFileDialog::AcceptOpen);
        dlg->setFileMode(QFileDialog::ExistingFile);
        // The extension brings its own dot: ".xlsx" becomes "*.xlsx".
        dlg->setNameFilter(QStringLiteral("*") + suggestedOrFilter);
    }
    QObject::connect(dlg, &QFileDialog::finished, dlg, [dlg, done](int result) {
        const QStringList files = dlg->selectedFiles();
        // The result is checked as well as the list, because a cancelled dialog may still report a
        // selection.
        const QString path = (result == QDialog::Accepted && !files.isEmpty()) ? files.first() : QString();
        if (done)
            done(path);
    });
    dlg->show();
}

}  // namespace

void PlainConfirm(const QString& title, const QString& message, std::function<void(bool)> done)
{
    confirmBox(QMessageBox::Question, title, message, QStringLiteral("Yes"), QStringLiteral("No"), std::move(done));
}

void Confirm(const QString& title, const QString& message, const QString& confirmText, const QString& dismissText,
             std::function<void(bool)> done)
{
    confirmBox(QMessageBox::Question, title, message, confirmText, dismissText, std::move(done));
}

std::pair<QPushButton*, QPushButton*> AddAnswerButtons(QMessageBox& box, const QString& yesText,
                                                       const QString& noText)
{
    // Two action buttons: no escape button, so Esc is ignored and so is the close box.
    QPushButton* yes = box.addButton(yesText, QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(noText, QMessageBox::ActionRole);
    box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    return {yes, no};
}

void AskOnly(const QString& title, const QString& message, const QString& yesText, const QString& noText,
             std::function<void(std::optional<bool>)> done)
{
    // done is not called here, not even with nullopt, so the caller hears nothing once the window
    // is closed.
    if (WindowClosed()) {
        utils::Log({QStringLiteral("窗口已关闭，未询问："), message});
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, message, QMessageBox::NoButton, MainWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("askOnlyBox"));
    box->setWindowModality(MainWindow() ? Qt::WindowModal : Qt::ApplicationModal);
    const auto [yes, no] = AddAnswerButtons(*box, yesText, noText);
    yes->setObjectName(QStringLiteral("confirmButton"));
    no->setObjectName(QStringLiteral("dismissButton"));
    box->setDefaultButton(yes);
    // The buttons are captured as yes = yes and no = no because C++17 does not let a lambda
    // capture structured bindings directly.
    QObject::connect(box, &QMessageBox::finished, box, [box, yes = yes, no = no, done] {
        std::optional<bool> answer;
        if (box->clickedButton() == yes)
            answer = true;
        else if (box->clickedButton() == no)
            answer = false;
        if (done)
            done(answer);
    });
    box->show();
    box->raise();
}

void DismissOpenBoxes()
{
    // done() presses no button, so confirmBox reports false and AskOnly reports nullopt. Hidden
    // boxes are skipped: one that has finished but still awaits deletion must not run its handler
    // twice. File and progress dialogs are left open.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->done(QDialog::Rejected);
}

void SaveFileDialog(const QString& suggestedName, std::function<void(const QString&)> done)
{
    fileDialog(true, suggestedName, std::move(done));
}

void OpenFileDialog(const QString& extension, std::function<void(const QString&)> done)
{
    fileDialog(false, extension, std::move(done));
}

// The path waits for whichever file dialog comes next, save or open; a second call before that
// replaces it.
void SetNextFileName(const QString& path)
{
    g_nextFileName = path;
}

// The returned pointers are plain ones and are not cleared when the dialog deletes itself, so they
// must not be used after it has closed.
ProgressDialog ShowProgressDialog(const QString& title, const QString& buttonText, std::function<void()> onClosed)
{
    ProgressDialog pd;
    pd.dialog = new QDialog(MainWindow());
    pd.dialog->setAttribute(Qt::WA_DeleteOnClose);
    pd.dialog->setObjectName(QStringLiteral("progressDialog"));
    pd.dialog->setWindowTitle(title);
    pd.dialog->setWindowModality(MainWindow() ? Qt::WindowModal : Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(pd.dialog);
    pd.bar = new QProgressBar(pd.dialog);
    pd.bar->setObjectName(QStringLiteral("progressDialogBar"));
    pd.bar->setFixedSize(300, 20);
    pd.bar->setRange(0, 1000);
    pd.bar->setValue(0);
    pd.button = new QPushButton(buttonText, pd.dialog);
    pd.button->setObjectName(QStringLiteral("progressDialogButton"));
    layout->addWidget(pd.bar);
    layout->addWidget(pd.button);
    // HoldProgressDialog removes and restores exactly this connection, so both places must name
    // the same signal and slot.
    QObject::connect(pd.button, &QPushButton::clicked, pd.dialog, &QDialog::accept);
    if (onClosed)
        QObject::connect(pd.dialog, &QDialog::finished, pd.dialog, [onClosed] { onClosed(); });
    pd.dialog->show();
    return pd;
}

void HoldProgressDialog(const ProgressDialog& pd, bool held)
{
    if (!pd.dialog)
        return;
    // HoldFilter has no meta-object of its own, so it is found by name, not by type.
    const QString name = QStringLiteral("holdFilter");
    auto* filter = static_cast<HoldFilter*>(pd.dialog->findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    if (!filter) {
        // The dialog owns the filter, so the two go together, and later calls find this one again
        // instead of stacking another.
        filter = new HoldFilter(pd.dialog);
        filter->setObjectName(name);
        pd.dialog->installEventFilter(filter);
    }
    filter->holding = held;
    // Disconnecting first, whatever held is, leaves at most one connection, so releasing twice
    // does not make a click call accept twice.
    QObject::disconnect(pd.button, &QPushButton::clicked, pd.dialog, &QDialog::accept);
    if (!held)
        QObject::connect(pd.button, &QPushButton::clicked, pd.dialog, &QDialog::accept);
}

void SetBarValue(QProgressBar* bar, double value)
{
    if (!bar)
        return;
    if (!(value >= 0))  // also catches NaN
        value = 0;
    if (value > 1)
        value = 1;
    // Rounding down keeps the bar short of full until the work is complete: 0.4567 shows as 456,
    // 0.9999 as 999, and only 1 gives 1000.
    bar->setValue(int(std::floor(value * 1000.0)));
}

}  // namespace global
