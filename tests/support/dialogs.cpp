#include "support/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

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

bool ClickBoxButton(const QString& buttonText)
{
    const QList<QMessageBox*> boxes = MessageBoxes();
    for (auto it = boxes.crbegin(); it != boxes.crend(); ++it)
        for (QAbstractButton* b : (*it)->buttons())
            if (b->text() == buttonText) {
                b->click();
                return true;
            }
    return false;
}

void CloseAllDialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible())
            d->done(QDialog::Rejected);
    QApplication::processEvents();
}

QDialog* ProgressDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("progressDialog") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

}  // namespace testsupport
