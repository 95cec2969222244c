#pragma once
// The file band: path entry, "打开文件", "上传", "下载模板", with the workbook import and
// the template download behind them. GUI thread only.
class QWidget;
class QLineEdit;
class QPushButton;

namespace widgets {

QWidget* Row2();

QLineEdit* PathEntry();
QPushButton* OpenButton();
QPushButton* UploadButton();
QPushButton* TemplateButton();

// Tests only: true while the import report of the last import is still being made.
bool ImportCheckRunning();

// The template download (the "下载模板" handler).
void DownloadTemplate();

}  // namespace widgets
