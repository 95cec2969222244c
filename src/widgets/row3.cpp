#include "widgets/row3.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "model/database.h"
#include "utils/log.h"
#include "widgets/exportdata.h"
#include "widgets/queuerun.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace widgets {
namespace {

QPointer<QPushButton> g_export;
QPointer<QPushButton> g_clear;

const QString kFinished = QStringLiteral("该任务已完成，请导出并清空数据，进行下一批任务");

void exportClicked()
{
    if (global::GetRunState() == global::RunState::Start) {
        global::ErrorDialog(QStringLiteral("请先确任务未开始或已暂停，然后再导出数据"));
        return;
    }
    const utils::Result<qint64> waiting = model::UnCompletedCount();
    if (!waiting.ok()) {
        global::ErrorDialog(waiting.error);
        return;
    }
    if (waiting.value <= 0) {
        ExportData();
        return;
    }
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("数据未处理完，是否确认导出?"), [](bool yes) {
        if (yes)
            ExportData();
    });
}

void clearClicked()
{
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("确认要情况当前任务数据？"), [](bool yes) {
        if (!yes)
            return;
        // A paused runner still finishing its wave would store verdicts into records that
        // are being deleted, or, once the numbering restarts, into new ones.
        if (global::GetRunState() == global::RunState::Start || RunnerActive()) {
            global::ErrorDialog(QStringLiteral("请先确任务未开始或已暂停且数据已导出，然后再清空数据"));
            return;
        }
        const utils::Result<qint64> cleared = model::ClearDatabase();
        if (!cleared.ok()) {
            global::PlainErrorDialog(cleared.error);
        } else {
            // Held verdicts belong to the deleted records; ids are given out again from 1.
            DropHeldVerdicts();
            global::InfoDialog(QStringLiteral("数据库清空成功！"));
            ListTabelRefresh(1, 10);
        }
        global::HideRunProgress();
    });
}

}  // namespace

void RunButtonClicked()
{
    QPushButton* button = global::RunButton();
    const QString text = button ? button->text() : QString();
    utils::Log({QStringLiteral("====="), text});
    if (text == global::RunButtonModeText(global::RunButtonMode::Start)) {
        // The key entry's text decides; the run itself uses the key stored for the interface.
        if (KeyText().toUtf8().size() != 32) {
            global::InfoDialog(QStringLiteral("请先配置正确的接口请求Key"));
            return;
        }
        const qint64 total = global::RecordTotal();
        if (total <= 0) {
            global::InfoDialog(QStringLiteral("当前没有任务要执行"));
            return;
        }
        if (model::CompletedCount().value == total) {
            global::InfoDialog(kFinished);
            return;
        }
        global::Confirm(QStringLiteral("提示"), QStringLiteral("确定立即开始任务？"), QStringLiteral("确认"),
                        QStringLiteral("取消"), [](bool confirmed) {
                            if (!confirmed)
                                return;
                            global::SetRunStateAndButton(global::RunState::Start, global::RunButtonMode::Pause);
                            StartRunner();
                        });
    } else if (text == global::RunButtonModeText(global::RunButtonMode::Pause)) {
        global::PauseRun(QStringLiteral("当前任务已暂停"));
    } else {
        global::InfoDialog(kFinished);
    }
}

QWidget* Row3()
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("row3"));
    QStyle* style = QApplication::style();

    auto* label = new QLabel(QStringLiteral("数据列表："), row);
    global::CreateRunWidgets(row);
    QPushButton* run = global::RunButton();
    QObject::connect(run, &QPushButton::clicked, run, [] { RunButtonClicked(); });
    g_export = new QPushButton(style->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("导出数据"), row);
    g_export->setObjectName(QStringLiteral("exportButton"));
    QObject::connect(g_export, &QPushButton::clicked, g_export, [] { exportClicked(); });
    g_clear = new QPushButton(style->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("清空数据"), row);
    g_clear->setObjectName(QStringLiteral("clearButton"));
    QObject::connect(g_clear, &QPushButton::clicked, g_clear, [] { clearClicked(); });

    auto* strip = new QHBoxLayout;
    strip->addWidget(label);
    strip->addStretch(1);
    strip->addWidget(run);
    strip->addWidget(g_export);
    strip->addWidget(g_clear);

    QWidget* table = Rowlist();

    QProgressBar* bar = global::RunProgressBar();
    const qint64 completed = model::CompletedCount().value;
    const qint64 total = global::RecordTotal();
    if (total <= 0) {
        global::HideRunProgress();
    } else {
        global::SetRunProgress(double(completed) / double(total));
        global::ShowRunProgress();
    }

    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(strip);
    layout->addWidget(bar);
    layout->addWidget(table, 1);
    return row;
}

QPushButton* ExportButton()
{
    return g_export.data();
}

QPushButton* ClearButton()
{
    return g_clear.data();
}

}  // namespace widgets
