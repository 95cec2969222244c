#include "widgets/row1.h"
#include "widgets/select.h"
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
// Placeholder until the top row lands.
namespace widgets {
namespace { QString g_key; }
QWidget* Row1() { return new QWidget; }
Select* InterfaceSelect() { return nullptr; }
Select* ConcurrencySelect() { return nullptr; }
QLineEdit* KeyEntry() { return nullptr; }
QPushButton* SaveButton() { return nullptr; }
QString KeyText() { return g_key; }
void SetKeyText(const QString& text) { g_key = text; }
}  // namespace widgets
