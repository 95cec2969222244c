#include "widgets/row3.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "model/database.h"
#include "utils/log.h"
#include "widgets/exportdata.h"
#include "widgets/batchrunner.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"

#include <QApplication>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace widgets {
namespace {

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

}  // namespace

void CommandRow::clearClicked()
{
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("确认要情况当前任务数据？"), [self = QPointer<CommandRow>(this)](bool yes) {
        if (!yes || !self)
            return;
        BatchRunner* runner = &self->m_runner;
        // A paused runner still finishing its wave would store verdicts into records that
        // are being deleted, or, once the numbering restarts, into new ones.
        if (global::GetRunState() == global::RunState::Start || runner->active()) {
            global::ErrorDialog(QStringLiteral("请先确任务未开始或已暂停且数据已导出，然后再清空数据"));
            return;
        }
        const utils::Result<qint64> cleared = model::ClearDatabase();
        if (!cleared.ok()) {
            global::PlainErrorDialog(cleared.error);
        } else {
            // Held verdicts belong to the deleted records; ids are given out again from 1.
            runner->dropHeld();
            global::InfoDialog(QStringLiteral("数据库清空成功！"));
            self->m_table->refresh(1, 10);
        }
        global::HideRunProgress();
    });
}

void CommandRow::runClicked()
{
    QPushButton* button = m_screen->runButton.data();
    const QString text = button ? button->text() : QString();
    utils::Log({QStringLiteral("====="), text});
    if (text == global::RunButtonModeText(global::RunButtonMode::Start)) {
        // The key entry's text decides; the run itself uses the key stored for the interface.
        if (m_top.keyText().toUtf8().size() != 32) {
            global::InfoDialog(QStringLiteral("请先配置正确的接口请求Key"));
            return;
        }
        const qint64 total = m_screen->recordTotal();
        if (total <= 0) {
            global::InfoDialog(QStringLiteral("当前没有任务要执行"));
            return;
        }
        if (model::CompletedCount().value == total) {
            global::InfoDialog(kFinished);
            return;
        }
        global::Confirm(QStringLiteral("提示"), QStringLiteral("确定立即开始任务？"), QStringLiteral("确认"),
                        QStringLiteral("取消"), [runner = QPointer<BatchRunner>(&m_runner)](bool confirmed) {
                            if (confirmed && runner)
                                runner->start();
                        });
    } else if (text == global::RunButtonModeText(global::RunButtonMode::Pause)) {
        m_runner.pause(QStringLiteral("当前任务已暂停"));
    } else {
        global::InfoDialog(kFinished);
    }
}

CommandRow::CommandRow(const std::shared_ptr<global::Screen>& screen, BatchRunner& runner, const TopRow& top,
                       QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_runner(runner)
    , m_top(top)
{
    setObjectName(QStringLiteral("row3"));
    QStyle* style = QApplication::style();

    auto* label = new QLabel(QStringLiteral("数据列表："), this);
    global::CreateRunWidgets(*screen, this);
    QPushButton* run = screen->runButton;
    QObject::connect(run, &QPushButton::clicked, this, [this] { runClicked(); });
    m_export = new QPushButton(style->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("导出数据"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    QObject::connect(m_export, &QPushButton::clicked, this, [] { exportClicked(); });
    m_clear = new QPushButton(style->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("清空数据"), this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { clearClicked(); });

    auto* strip = new QHBoxLayout;
    strip->addWidget(label);
    strip->addStretch(1);
    strip->addWidget(run);
    strip->addWidget(m_export);
    strip->addWidget(m_clear);

    m_table = new RecordTable(screen);

    const qint64 completed = model::CompletedCount().value;
    const qint64 total = screen->recordTotal();
    if (total <= 0) {
        global::HideRunProgress();
    } else {
        global::SetRunProgress(double(completed) / double(total));
        global::ShowRunProgress();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(strip);
    layout->addWidget(screen->runBar);
    layout->addWidget(m_table, 1);
}

}  // namespace widgets
