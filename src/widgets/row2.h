#pragma once
// The file band: path entry, "打开文件", "上传", "下载模板", with the workbook import and
// the template download behind them. GUI thread only.
#include <QWidget>
#include <memory>

class QLineEdit;
class QPushButton;

namespace utils {
struct Sheet;
}

namespace widgets {

class FileBand : public QWidget {
    Q_OBJECT
public:
    explicit FileBand(QWidget* parent = nullptr);

    QLineEdit* pathEntry() const { return m_path; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* uploadButton() const { return m_upload; }
    QPushButton* templateButton() const { return m_template; }
    // True while the import report of the last import is still being made.
    bool importCheckRunning() const;

signals:
    // Records were imported: the table shows page 1 again.
    void recordsImported();

private:
    void openClicked();
    void uploadClicked();
    void importWorkbook(const QString& path, const QStringList& colums);
    void insertSheet(std::shared_ptr<utils::Sheet> sheet);
    void afterImport(std::shared_ptr<const utils::Sheet> sheet);
    void reportImport(std::shared_ptr<const utils::Sheet> sheet);

    QLineEdit* m_path = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_template = nullptr;
};

// The current window's file band and its parts, or null. GUI thread.
FileBand* Row2();
QLineEdit* PathEntry();
QPushButton* OpenButton();
QPushButton* UploadButton();
QPushButton* TemplateButton();

// Tests only: true while the current window's import report is still being made.
bool ImportCheckRunning();

// The template download (the "下载模板" handler).
void DownloadTemplate();

}  // namespace widgets
