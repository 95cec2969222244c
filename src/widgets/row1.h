#pragma once
// The top row: status strip (status line, sign-up link, feedback) and configuration band
// (interface select, key entry, concurrency, save). GUI thread only.
#include <QString>

class QWidget;
class QLineEdit;
class QPushButton;

namespace widgets {

class Select;

// Builds the row in the order the handlers rely on and returns it.
QWidget* Row1();

// Objects of the row that other rows and tests reach directly (null before Row1).
Select* InterfaceSelect();
Select* ConcurrencySelect();
QLineEdit* KeyEntry();
QPushButton* SaveButton();

// The key text, bound two ways to the key entry.
QString KeyText();
void SetKeyText(const QString& text);


}  // namespace widgets
