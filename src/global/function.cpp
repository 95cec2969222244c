/*
 * Shows notices, writes the status line and locks the main window's input, with the current screen
 * supplying the window, the status widget and the closed flag. Notices and status texts may start
 * on any thread and reach their widgets through RunOnGui; error and status texts are redacted
 * before that hand-over. Input locks are counted on the screen, and its rows come back when the
 * last one is released.
 */
#include "global/function.h"

#include "global/screen.h"
#include "global/statusline.h"
#include "utils/log.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <memory>

namespace global {

namespace {

void setRowsEnabled(const Screen& screen, bool enabled)
{
    if (!screen.window)
        return;
    // Dialogs are children of the window too; they stay usable (the progress dialog's button).
    for (QWidget* child : screen.window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow())
            child->setEnabled(enabled);
}

void showBox(QMessageBox::Icon icon, const QString& title, const QString& message, const QString& buttonText)
{
    // Checked when the box is about to open, not when it was asked for, since the window may close
    // while the call is queued.
    if (WindowClosed()) {
        utils::Log({QStringLiteral("窗口已关闭，未显示："), message});
        return;
    }
    QWidget* window = MainWindow();
    auto* box = new QMessageBox(icon, title, message, QMessageBox::NoButton, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton* button = box->addButton(buttonText, QMessageBox::AcceptRole);
    box->setDefaultButton(button);
    box->setObjectName(QStringLiteral("messageBox"));
    box->show();
    box->raise();
}

}  // namespace

QWidget* MainWindow()
{
    const auto screen = CurrentScreen();
    return screen ? screen->window.data() : nullptr;
}

// False while there is no screen, so dialogs can still open then, without a parent.
bool WindowClosed()
{
    const auto screen = CurrentScreen();
    return screen && screen->windowClosed;
}

void HoldInputWhileAlive(QObject* owner)
{
    const auto screen = CurrentScreen();
    if (!owner || !screen)
        return;
    // Only the first hold disables the rows. With two owners the count goes 0, 1, 2, and the rows
    // return when it is back at 0.
    if (screen->inputHolds++ == 0)
        setRowsEnabled(*screen, false);
    // The hold belongs to this screen: a window that is gone has nothing to release.
    auto released = std::make_shared<bool>(false);
    // A dialog fires both finished and destroyed, and each connection has its own copy of this
    // lambda. The shared flag makes the second call do nothing; otherwise one dialog would also
    // give up another owner's hold.
    auto release = [released, weak = std::weak_ptr<Screen>(screen)] {
        if (*released)
            return;
        *released = true;
        const auto held = weak.lock();
        if (held && --held->inputHolds == 0)
            setRowsEnabled(*held, true);
    };
    QObject::connect(owner, &QObject::destroyed, release);
    // A dialog that closes is done, though deleted only later.
    if (auto* dialog = qobject_cast<QDialog*>(owner))
        QObject::connect(dialog, &QDialog::finished, release);
}

void InfoDialog(const QString& message)
{
    RunOnGui([message] { showBox(QMessageBox::Information, QStringLiteral("提示"), message, QStringLiteral("确认")); });
}

void ErrorDialog(const QString& message)
{
    const QString clean = utils::Redact(message);
    RunOnGui([clean] { showBox(QMessageBox::Critical, QStringLiteral("Error"), clean, QStringLiteral("确认")); });
}

void PlainErrorDialog(const QString& message)
{
    const QString clean = utils::Redact(message);
    RunOnGui([clean] { showBox(QMessageBox::Critical, QStringLiteral("Error"), clean, QStringLiteral("OK")); });
}

void LabelMsgText(const QString& text)
{
    // The prefix is added first, so the whole line passes through the same redaction and
    // hand-over.
    SetStatusTextRaw(QStringLiteral("消息：") + text);
}

void SetStatusTextRaw(const QString& text)
{
    const QString clean = utils::Redact(text);
    // Aimed at the screen current now; dropped if that window is gone when it runs.
    RunOnGui([clean, weak = std::weak_ptr<Screen>(CurrentScreen())] {
        const auto screen = weak.lock();
        if (screen && screen->status) {
            screen->status->setStatus(clean);
        }
    });
}

}  // namespace global

