/*
 * Drives the program's dialogs as an operator would, by finding visible top-level widgets and
 * clicking their buttons. The dialogs do not block, so the helpers poll with the QTRY macros,
 * which keep the event loop running meanwhile. A macro that fails returns only from the helper it
 * stands in, so the caller goes on unless it checks for the failure. Widgets are looked up afresh
 * at each step, since a dialog can vanish between two of them.
 */
#include "support/dialogs.h"
#include "support/windowparts.h"

#include "global/runstate.h"
#include "widgets/row2.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace testsupport {

QList<QMessageBox*> MessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    return boxes;
}

QStringList MessageTexts()
{
    QStringList texts;
    for (QMessageBox* box : MessageBoxes())
        texts << box->windowTitle() + QLatin1Char('|') + box->text();
    return texts;
}

QPushButton* BoxButton(const QString& buttonText)
{
    const QList<QMessageBox*> boxes = MessageBoxes();
    for (auto it = boxes.crbegin(); it != boxes.crend(); ++it)
        for (QAbstractButton* b : (*it)->buttons())
            if (b->text() == buttonText)
                return qobject_cast<QPushButton*>(b);
    return nullptr;
}

bool ClickBoxButton(const QString& buttonText)
{
    QPushButton* button = BoxButton(buttonText);
    if (button)
        button->click();
    // Only tested for null here; the click may already have closed the box.
    return button;
}

QPushButton* StartConfirmButton()
{
    const QList<QMessageBox*> boxes = MessageBoxes();
    for (auto it = boxes.crbegin(); it != boxes.crend(); ++it)
        if ((*it)->windowTitle() == QStringLiteral("提示") && (*it)->text() == QStringLiteral("确定立即开始任务？"))
            for (QAbstractButton* b : (*it)->buttons())
                if (b->text() == QStringLiteral("确认"))
                    return qobject_cast<QPushButton*>(b);
    return nullptr;
}

void ConfirmStart()
{
    // On a timeout this returns, so the next line never clicks through a null pointer.
    QTRY_VERIFY(StartConfirmButton());
    StartConfirmButton()->click();
}

void PressStartAndConfirm()
{
    global::RunButton()->click();
    QCoreApplication::processEvents();
    ConfirmStart();
}

// At most one click per tick, so the event loop can bring up the confirmation in between. Once
// both flags are set, further ticks do nothing, and a later confirmation stays unanswered.
void StartingOperator::tick()
{
    if (!m_pressed) {
        global::RunButton()->click();
        m_pressed = true;
    } else if (QPushButton* confirm = m_confirmed ? nullptr : StartConfirmButton()) {
        confirm->click();
        m_confirmed = true;
    }
}

void ImportThroughWidgets(const QString& path, int expected)
{
    testsupport::PathEntry()->setText(path);
    testsupport::UploadButton()->click();
    QTRY_VERIFY(BoxButton(QStringLiteral("Yes")));
    BoxButton(QStringLiteral("Yes"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(ProgressDialog(), 10000);
    auto* button = ProgressDialog()->findChild<QPushButton*>(QStringLiteral("progressDialogButton"));
    QVERIFY(button);
    // The button's label doubles as the completion signal. The whole text must match: with
    // expected 3 it is "上传结束:处理数据3", and any other count runs into the 20 s timeout.
    QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("上传结束:处理数据%1").arg(expected), 20000);
    button->click();
    QTRY_VERIFY(!ProgressDialog());
    // The import report comes a moment later; left open, its "确认" would be taken for the
    // next dialog's.
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::ImportCheckRunning(), 10000);
    // Walks a list made beforehand, so closing a box does not disturb the loop. No report at all
    // is fine too.
    for (QMessageBox* box : MessageBoxes())
        if (box->text().startsWith(QStringLiteral("导入报告：")))
            box->done(QMessageBox::Accepted);
    QTRY_VERIFY(!MessageTexts().join(QLatin1Char('\n')).contains(QStringLiteral("导入报告：")));
}

void CloseAllDialogs()
{
    // QMessageBox is a QDialog, so this closes message boxes as well, as rejected and not as
    // confirmed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            d->done(QDialog::Rejected);
    QApplication::processEvents();
}

QDialog* ProgressDialog()
{
    // A hidden dialog counts as gone, which is what ends the wait in ImportThroughWidgets().
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("progressDialog") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

}  // namespace testsupport
