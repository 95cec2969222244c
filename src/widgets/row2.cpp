#include "widgets/row2.h"

#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "global/settings.h"
#include "model/database.h"
#include "model/fields.h"
#include "model/recordcheck.h"
#include "utils/handoff.h"
#include "utils/log.h"
#include "utils/workbookreader.h"
#include "utils/workbookwriter.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QtConcurrent>
#include <algorithm>
#include <exception>
#include <memory>

namespace widgets {
namespace {

QIcon saveIcon()
{
    return QIcon::fromTheme(QStringLiteral("document-save"),
                            QApplication::style()->standardIcon(QStyle::SP_DialogSaveButton));
}

QIcon uploadIcon()
{
    return QIcon::fromTheme(QStringLiteral("go-up"), QApplication::style()->standardIcon(QStyle::SP_ArrowUp));
}

const QString kImportCheck = QStringLiteral("importCheck");

}  // namespace

// The import report: the imported rows are checked once, off the GUI thread, and a dialog
// comes only when something was found. The watcher belongs to the band, so a closed window
// drops the outcome; the pool task itself holds the sheet it reads.
void FileBand::reportImport(std::shared_ptr<const utils::Sheet> sheet)
{
    auto* watcher = new QFutureWatcher<model::ImportReport>(this);
    watcher->setObjectName(kImportCheck);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
        watcher->deleteLater();
        watcher->setObjectName(QString());
        const model::ImportReport report = watcher->result();
        report.Log();
        if (!report.isEmpty())
            global::InfoDialog(report.Text());
    });
    watcher->setFuture(QtConcurrent::run([sheet] {
        utils::AdoptPublished();
        return model::CheckImportedSheet(*sheet);
    }));
}

void FileBand::afterImport(std::shared_ptr<const utils::Sheet> sheet)
{
    emit recordsImported();
    m_path->clear();
    // A finished batch leaves "完成" on the button; the new records make a new run possible.
    if (m_screen.runState() == global::RunState::End)
        global::ShowRunButton(m_screen, global::RunButtonMode::Start, m_screen.takeStamp());
    reportImport(std::move(sheet));
}

// The progress dialog, the insert off the GUI thread, then the outcome.
void FileBand::insertSheet(std::shared_ptr<utils::Sheet> sheet, const QString& name)
{
    auto succeeded = std::make_shared<bool>(false);
    global::ProgressDialog pd = global::ShowProgressDialog(QStringLiteral("提示"), QStringLiteral("上传数据处理中..."),
                                                           [succeeded, sheet, self = QPointer<FileBand>(this)] {
                                                               if (*succeeded && self)
                                                                   self->afterImport(sheet);
                                                           });
    QDialog* dialog = pd.dialog;
    QPushButton* button = pd.button;
    QProgressBar* bar = pd.bar;
    global::HoldInputWhileAlive(dialog);

    // The dialog stays up until the insert has its outcome; the after-import steps hang on it.
    global::HoldProgressDialog(pd, true);

    auto* watcher = new QFutureWatcher<utils::Result<qint64>>(dialog);
    // Progress comes back through the watcher, which lives on the GUI thread and dies with
    // the dialog.
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, bar,
                     [bar](int step) { global::SetBarValue(bar, step / 1000.0); });
    QObject::connect(watcher, &QFutureWatcherBase::finished, dialog,
                     [watcher, dialog, button, pd, succeeded] {
                         const utils::Result<qint64> r = watcher->result();
                         global::HoldProgressDialog(pd, false);
                         if (!r.ok()) {
                             dialog->close();
                             global::ErrorDialog(QStringLiteral("数据上传异常：") + r.error);
                             return;
                         }
                         *succeeded = true;
                         button->setText(QStringLiteral("上传结束:处理数据%1").arg(r.value));
                         if (r.value > 0) {
                             global::SetRunProgress(0);
                             global::ShowRunProgress();
                         }
                     });
    watcher->setFuture(QtConcurrent::run([sheet, name](QPromise<utils::Result<qint64>>& promise) {
        promise.setProgressRange(0, 1000);
        utils::AdoptPublished();
        // No exception may reach the watcher: it would rethrow it on the GUI thread.
        try {
            promise.addResult(model::BatchInsert(
                *sheet, [&promise](double value) { promise.setProgressValue(int(std::clamp(value, 0.0, 1.0) * 1000.0)); },
                name));
        } catch (const std::exception&) {
            promise.addResult(utils::Result<qint64>{0, QStringLiteral("内存不足，无法插入数据")});
        }
    }));
}

// Reads the first sheet off the GUI thread, then checks its width before inserting it.
void FileBand::importWorkbook(const QString& path, const QString& name)
{
    const QStringList colums = global::DescriptorOf(name).columns;
    utils::Log({QStringLiteral("读取文件："), path});
    // The band stays disabled while the file is read, so a second upload cannot overlap.
    setEnabled(false);
    auto* watcher = new QFutureWatcher<utils::Result<utils::Sheet>>(this);
    // The rows wait for the whole import: a switch of interface now would mislabel it.
    global::HoldInputWhileAlive(watcher);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, colums, name] {
        watcher->deleteLater();
        setEnabled(true);
        utils::AdoptPublished();
        utils::Result<utils::Sheet> r = watcher->result();
        if (!r.ok()) {
            global::PlainErrorDialog(r.error);
            return;
        }
        const int expected = int(colums.size()) - 4;
        if (r.value.columnCount != expected) {
            global::ErrorDialog(QStringLiteral("上传数据格式不正确：列数不匹配【%1】，请严格安照模板上传【%2】")
                                    .arg(r.value.columnCount)
                                    .arg(expected));
            return;
        }
        insertSheet(std::make_shared<utils::Sheet>(std::move(r.value)), name);
    });
    watcher->setFuture(QtConcurrent::run([path]() -> utils::Result<utils::Sheet> {
        try {
            utils::Result<utils::Sheet> sheet = utils::ReadFirstSheet(path, {}, model::DigitFieldHeaders());
            utils::PublishToReaders();
            return sheet;
        } catch (const std::exception&) {
            return {{}, QStringLiteral("内存不足，无法读取该工作簿")};
        }
    }));
}

void FileBand::openClicked()
{
    if (m_screen.recordTotal() > 0) {
        global::ErrorDialog(QStringLiteral("请求处理完并导出已有数据并清空表单，然后切换接口"));
        return;
    }
    global::OpenFileDialog(QStringLiteral(".xlsx"), [self = QPointer<FileBand>(this)](const QString& chosen) {
        if (chosen.isEmpty())
            return;
        const QString path = QDir::toNativeSeparators(chosen);
        utils::Log({QStringLiteral("选择文件："), path});
        utils::Log({QStringLiteral("文件扩展名："), QLatin1Char('.') + QFileInfo(path).suffix()});
        if (self)
            self->m_path->setText(path);
    });
}

void FileBand::uploadClicked()
{
    const QString name = global::GetCurrentApi();
    const QString path = m_path->text();
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("确定上传该文件？") + path,
                         [path, name, self = QPointer<FileBand>(this)](bool confirmed) {
                             const bool plausible = !path.isEmpty() && path.contains(QStringLiteral(".xlsx"));
                             if (!plausible) {
                                 global::ErrorDialog(QStringLiteral("请选择正确的上传文件"));
                                 return;
                             }
                             if (confirmed && self)
                                 self->importWorkbook(path, name);
                         });
}

FileBand::FileBand(global::Screen& screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("row2"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_path = new QLineEdit(this);
    m_path->setObjectName(QStringLiteral("pathEntry"));
    layout->addWidget(m_path, 1);

    auto* cells = new QWidget(this);
    auto* grid = new QGridLayout(cells);
    grid->setContentsMargins(0, 0, 0, 0);
    m_open = new QPushButton(saveIcon(), QStringLiteral("打开文件"), cells);
    m_open->setObjectName(QStringLiteral("openFileButton"));
    m_upload = new QPushButton(uploadIcon(), QStringLiteral("上传"), cells);
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    m_template = new QPushButton(saveIcon(), QStringLiteral("下载模板"), cells);
    m_template->setObjectName(QStringLiteral("templateButton"));
    const QList<QPushButton*> buttons{m_open, m_upload, m_template};
    int widest = 0;
    for (QPushButton* b : buttons)
        widest = std::max(widest, b->sizeHint().width());
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setMinimumWidth(widest);
        grid->addWidget(buttons[i], 0, i);
        grid->setColumnStretch(i, 1);
    }
    layout->addWidget(cells, 0);

    QObject::connect(m_open, &QPushButton::clicked, this, [this] { openClicked(); });
    QObject::connect(m_upload, &QPushButton::clicked, this, [this] { uploadClicked(); });
    QObject::connect(m_template, &QPushButton::clicked, this, [] { DownloadTemplate(); });
}

bool FileBand::importCheckRunning() const
{
    return findChild<QObject*>(kImportCheck, Qt::FindDirectChildrenOnly) != nullptr;
}

void DownloadTemplate()
{
    // The name is fixed now: a later change of the selection does not touch this download.
    const QString name = global::GetCurrentApi();
    global::SaveFileDialog(name + QStringLiteral("-tpl.xlsx"), [name](const QString& path) {
        if (path.isEmpty()) {
            global::LabelMsgText(QString());
            return;
        }
        const QList<QStringList> rows = global::DescriptorOf(name).example;
        const QString error = utils::WriteWorkbook(path, QStringLiteral("Sheet1"), rows);
        if (!error.isEmpty()) {
            global::SetStatusTextRaw(QStringLiteral("模板保存失败：") + error);
            return;
        }
        // The confirmation comes a second later, without holding the GUI thread meanwhile.
        QTimer::singleShot(1000, qApp, [] { global::InfoDialog(QStringLiteral("模板下载成功")); });
    });
}

}  // namespace widgets
