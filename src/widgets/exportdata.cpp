#include "widgets/exportdata.h"

#include "global/api.h"
#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/settings.h"
#include "model/fields.h"
#include "utils/log.h"
#include "utils/workbookwriter.h"
#include "widgets/rowlist.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>

namespace widgets {
namespace {

// The column each header name exports, nullptr for a name that is no column (an empty cell).
using CellKind = const model::RecordColumn*;

QList<CellKind> cellKinds(const QStringList& header)
{
    QList<CellKind> kinds;
    kinds.reserve(header.size());
    for (const QString& name : header)
        kinds << model::ColumnForTitle(name);
    return kinds;
}

QString cellText(CellKind kind, const model::Persons& p)
{
    return kind ? kind->exportCell(p) : QString();
}

// What the export's worker hands back: empty error on success; readFailed when the
// records could not be read (nothing was written then).
struct ExportOutcome {
    QString error;
    bool readFailed = false;
};

QStringList rowFor(const QList<CellKind>& kinds, const model::Persons& p)
{
    QStringList row;
    row.reserve(kinds.size());
    for (const CellKind k : kinds)
        row << cellText(k, p);
    return row;
}

}  // namespace

QStringList ExportHeader(const QString& displayName)
{
    return QStringList{QStringLiteral("Id")} + global::DescriptorOf(displayName).columns;
}

QStringList ExportRow(const QStringList& header, const model::Persons& person)
{
    return rowFor(cellKinds(header), person);
}

QList<QStringList> ExportRows(const QStringList& header, const QList<model::Persons>& records)
{
    QList<QStringList> rows;
    if (records.isEmpty())
        return rows;
    rows.reserve(records.size() + 1);
    rows << header;
    const QList<CellKind> kinds = cellKinds(header);
    for (const model::Persons& p : records)
        rows << rowFor(kinds, p);
    return rows;
}

QString ExportToFile(const QString& path, const QStringList& header, QList<model::Persons> records,
                     const std::function<void(qsizetype)>& progress)
{
    // Rows go to the writer one by one and each record is dropped once written: the writer
    // keeps every cell itself until it saves, so a second copy would only add to the peak.
    utils::WorkbookWriter writer(path, QStringLiteral("Sheet3"));
    const QList<CellKind> kinds = cellKinds(header);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i == 0)
            writer.AddRow(header);
        model::Persons& p = records[i];
        writer.AddRow(rowFor(kinds, p));
        p = model::Persons();
        if (progress)
            progress(i);
    }
    records.clear();
    return writer.Save();
}

void ExportData()
{
    // The header is fixed now; a later change of the selection does not affect this export.
    const QString name = global::GetCurrentApi();
    const QStringList header = ExportHeader(name);
    global::SaveFileDialog(name + QStringLiteral("-export.xlsx"), [header](const QString& path) {
        if (path.isEmpty())
            return;
        utils::Log({QStringLiteral("导出文件："), path});
        global::ProgressDialog pd =
            global::ShowProgressDialog(QStringLiteral("导出进度"), QStringLiteral("数据写入中..."));
        QDialog* dialog = pd.dialog;
        QPushButton* button = pd.button;
        QProgressBar* bar = pd.bar;
        global::HoldProgressDialog(pd, true);
        global::HoldInputWhileAlive(dialog);

        const qint64 total = global::RecordTotal();
        auto* watcher = new QFutureWatcher<ExportOutcome>(dialog);
        // Progress comes back through the watcher, which lives on the GUI thread and dies
        // with the dialog.
        QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, bar,
                         [bar](int step) { global::SetBarValue(bar, step / 1000.0); });
        QObject::connect(watcher, &QFutureWatcherBase::finished, dialog, [watcher, dialog, button, pd] {
            const ExportOutcome outcome = watcher->result();
            global::HoldProgressDialog(pd, false);
            if (!outcome.error.isEmpty()) {
                // Nothing was written: an earlier file at the path is as it was. The
                // operator must not take the dialog's "done" for a saved workbook.
                if (outcome.readFailed)
                    global::LabelMsgText(outcome.error);
                else
                    global::SetStatusTextRaw(outcome.error);
                dialog->close();
                global::ErrorDialog(QStringLiteral("导出失败：") + outcome.error);
                return;
            }
            button->setText(QStringLiteral("导出完成"));
            QTimer::singleShot(1000, dialog, [dialog] { dialog->close(); });
        });
        watcher->setFuture(QtConcurrent::run([path, header, total](QPromise<ExportOutcome>& promise) {
            promise.setProgressRange(0, 1000);
            utils::Result<QList<model::Persons>> records = model::ExportDataList();
            if (!records.ok()) {
                promise.addResult(ExportOutcome{records.error, true});
                return;
            }
            auto progress = [&promise, total](qsizetype i) {
                const double value = total > 0 ? double(i + 1) / double(total) : 1.0;
                promise.setProgressValue(int(std::min(value, 1.0) * 1000.0));
            };
            promise.addResult(ExportOutcome{ExportToFile(path, header, std::move(records.value), progress), false});
        }));
    });
}

}  // namespace widgets
