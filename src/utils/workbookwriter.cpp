#include "utils/workbookwriter.h"

#include "utils/privatefile.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <xlsxwriter.h>

namespace utils {

struct WorkbookWriter::Impl {
    lxw_workbook* workbook = nullptr;
    lxw_worksheet* sheet = nullptr;
    // The workbook is written to a temporary file beside the target and moved over it
    // only when complete: an earlier file survives a crash or a full disk.
    std::unique_ptr<AtomicFile> file;
    QByteArray path;  // the temporary file's name, alive for the whole life of the workbook
    QByteArray tmpdir;
    QString target;   // where the operator asked for the file, for messages
    QString error;    // first failure; Save() reports it
    int rows = 0;
    bool closed = false;
};

namespace {

// The library's failure in the operator's words: what could not be done to which file, and
// why. Its own English text follows in brackets for support.
QString saveErrorText(lxw_error e, int err, const QString& target)
{
    const QString path = QDir::toNativeSeparators(target);
    const QString library = QString::fromUtf8(lxw_strerror(e));
    QString cause;
    switch (e) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        cause = QStringLiteral("内存不足");
        break;
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("无法使用临时文件夹 %1：%2（%3）")
            .arg(QDir::toNativeSeparators(QDir::tempPath()), SystemErrorText(err), library);
    default:
        // File and zip failures come from a write that the system refused.
        cause = SystemErrorText(err);
        break;
    }
    return QStringLiteral("无法写入 %1：%2（%3）").arg(path, cause, library);
}

}  // namespace

WorkbookWriter::WorkbookWriter(const QString& path, const QString& sheetName) : d(new Impl)
{
    d->target = path;
    d->file = std::make_unique<AtomicFile>(path);
    if (d->file->tempPath().isEmpty()) {
        d->error = d->file->error();
        return;
    }
#if defined(Q_OS_WIN) && !defined(__MINGW32__)
    d->path = d->file->tempPath().toUtf8();  // libxlsxwriter widens UTF-8 names itself with MSVC
    d->tmpdir = QFile::encodeName(QDir::tempPath());
#else
    // Built with mingw-w64, libxlsxwriter opens both with the C library's narrow calls.
    d->path = NarrowPath(d->file->tempPath());
    d->tmpdir = NarrowPath(QDir::tempPath());
#endif
    // Default mode, not constant_memory: every text becomes a shared string, which is what
    // the readers of our exports expect. The packager's scratch files go to the user's temp
    // folder; the C library's tmpfile() may pick a folder the user cannot write on Windows.
    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = d->tmpdir.data();
    d->workbook = workbook_new_opt(d->path.constData(), &options);
    if (!d->workbook) {
        d->error = QStringLiteral("无法创建工作簿（内存不足）");
        return;
    }
    const QByteArray name = sheetName.toUtf8();
    const lxw_error valid = workbook_validate_sheet_name(d->workbook, name.constData());
    if (valid != LXW_NO_ERROR) {
        d->error = QStringLiteral("工作表名称无效：%1（%2）").arg(sheetName, QString::fromUtf8(lxw_strerror(valid)));
        return;
    }
    d->sheet = workbook_add_worksheet(d->workbook, name.constData());
    if (!d->sheet)
        d->error = QStringLiteral("无法添加工作表：%1").arg(sheetName);
}

WorkbookWriter::~WorkbookWriter()
{
    // Not saved: free the workbook without writing anything.
    if (d->workbook && !d->closed)
        lxw_workbook_free(d->workbook);
}

void WorkbookWriter::AddRow(const QStringList& cells)
{
    if (!d->sheet || !d->error.isEmpty() || d->closed)
        return;
    const lxw_row_t row = lxw_row_t(d->rows);
    for (int c = 0; c < cells.size(); ++c) {
        // An empty text writes no cell at all, which reads back the same way.
        if (cells[c].isEmpty())
            continue;
        const QByteArray utf8 = cells[c].toUtf8();
        const lxw_error e = worksheet_write_string(d->sheet, row, lxw_col_t(c), utf8.constData(), nullptr);
        if (e != LXW_NO_ERROR) {
            d->error = QStringLiteral("第 %1 行第 %2 列无法写入：%3").arg(d->rows + 1).arg(c + 1).arg(QString::fromUtf8(lxw_strerror(e)));
            return;
        }
    }
    ++d->rows;
}

int WorkbookWriter::RowCount() const { return d->rows; }

QString WorkbookWriter::Save()
{
    if (d->closed)
        return QStringLiteral("工作簿已保存过");
    if (!d->workbook) {
        d->closed = true;
        return d->error;
    }
    if (!d->error.isEmpty()) {
        // Leave whatever is at the path untouched rather than write a partial workbook.
        lxw_workbook_free(d->workbook);
        d->closed = true;
        return d->error;
    }
    errno = 0;
    const lxw_error e = workbook_close(d->workbook);  // writes the file and frees the workbook
    const int err = errno;
    d->closed = true;
    if (e != LXW_NO_ERROR)
        return saveErrorText(e, err, d->target);  // the temporary file goes with d->file
    return d->file->Commit();
}

QString WriteWorkbook(const QString& path, const QString& sheetName, const QList<QStringList>& rows)
{
    WorkbookWriter writer(path, sheetName);
    for (const QStringList& row : rows)
        writer.AddRow(row);
    return writer.Save();
}

}  // namespace utils
