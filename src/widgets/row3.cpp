#include "widgets/row3.h"
#include "widgets/rowlist.h"
#include <QWidget>
// Placeholder until the command strip lands.
namespace widgets {
QWidget* Row3() { return Rowlist(); }
QPushButton* ExportButton() { return nullptr; }
QPushButton* ClearButton() { return nullptr; }
void RunButtonClicked() {}
}  // namespace widgets
