#pragma once
// The file band: path entry, "打开文件", "上传", "下载模板", with the workbook import and
// the template download behind them. GUI thread only.
#include <QWidget>
#include <memory>

class QLineEdit;
class QPushButton;

namespace global {
class Screen;
}

namespace utils {
struct Sheet;
}

namespace widgets {

class FileBand : public QWidget {
    Q_OBJECT
public:
    // screen: the record total an import may not mix with, and the run button it resets.
    explicit FileBand(global::Screen& screen, QWidget* parent = nullptr);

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
    // name: the interface the records come under, fixed when "上传" was pressed; the
    // insert records it as the batch's interface.
    void importWorkbook(const QString& path, const QString& name);
    void insertSheet(std::shared_ptr<utils::Sheet> sheet, const QString& name);
    void afterImport(std::shared_ptr<const utils::Sheet> sheet);
    void reportImport(std::shared_ptr<const utils::Sheet> sheet);

    global::Screen& m_screen;
    QLineEdit* m_path = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_upload = nullptr;
    QPushButton* m_template = nullptr;
};

// The template download (the "下载模板" handler).
void DownloadTemplate();

}  // namespace widgets
