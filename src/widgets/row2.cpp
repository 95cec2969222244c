#include "widgets/row2.h"
#include <QWidget>
// Placeholder until the file band lands.
namespace widgets {
QWidget* Row2() { return new QWidget; }
QLineEdit* PathEntry() { return nullptr; }
QPushButton* OpenButton() { return nullptr; }
QPushButton* UploadButton() { return nullptr; }
QPushButton* TemplateButton() { return nullptr; }
void DownloadTemplate() {}
}  // namespace widgets
